#pragma once

#include "PelloraKit/Library/BookmarkProcessingPhase.h"

#include <optional>

namespace pellora {

// Where the device's own pipeline stands with one bookmark.
struct LocalProcessingExecutionState {
    enum class Case { running, idle, queued };

    Case state = Case::idle;
    // The reported step while `running`; absent when none was reported.
    std::optional<BookmarkProcessingPhase> phase;

    static LocalProcessingExecutionState running(std::optional<BookmarkProcessingPhase> phase)
    {
        return {Case::running, phase};
    }
    static LocalProcessingExecutionState idle() { return {Case::idle, std::nullopt}; }
    static LocalProcessingExecutionState queued() { return {Case::queued, std::nullopt}; }

    friend bool operator==(const LocalProcessingExecutionState& a, const LocalProcessingExecutionState& b)
    {
        return a.state == b.state && (a.state != Case::running || a.phase == b.phase);
    }
};

// Why a pending bookmark is not being processed on the device.
enum class LocalProcessingWaitReason { deviceAIUnavailable, queued };

}  // namespace pellora
