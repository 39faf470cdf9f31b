#pragma once

#include "PelloraKit/Library/CompanionRequestState.h"
#include "PelloraKit/Library/LocalProcessingExecutionState.h"
#include "PelloraKit/Library/ProcessingStatus.h"

#include <QList>
#include <QUuid>
#include <optional>

namespace pellora {

class Bookmark;
class CompanionSummarySnapshot;

// Where one bookmark stands in local processing and with the Mac companion. Computed, never stored.
struct BookmarkProcessingState {
    QUuid id;
    bool hasRegularSummary = false;
    bool hasMacSummary = false;
    ProcessingStatus regularStatus = ProcessingStatus::pending;
    LocalProcessingExecutionState localExecution;
    CompanionRequestState companionRequest;
    std::optional<bool> localAIAvailable;  // absent: not determined yet

    // Main thread: reads the bookmark.
    static BookmarkProcessingState of(const Bookmark& bookmark, const CompanionSummarySnapshot& snapshot,
                                      LocalProcessingExecutionState localExecution,
                                      CompanionRequestState companionRequest, std::optional<bool> localAIAvailable);

    bool hasSummary() const { return hasRegularSummary || hasMacSummary; }
    std::optional<LocalProcessingWaitReason> localWaitReason() const;
    bool isWaitingLocally() const;
    bool hasLocalWorkRemaining() const;
    bool isRemaining() const { return hasLocalWorkRemaining() || companionRequest.isInFlightOrIssue(); }
    // Idle on the device with a failed or insufficient status.
    bool hasLocalIssue() const;
    qint64 attentionCount() const { return (companionRequest.isIssue() ? 1 : 0) + (hasLocalIssue() ? 1 : 0); }
    bool needsAttention() const { return hasLocalIssue() || companionRequest.isIssue(); }

    friend bool operator==(const BookmarkProcessingState&, const BookmarkProcessingState&) = default;
};

// Counts over a set of bookmarks; each bookmark counts once, with its last state.
struct BookmarkProcessingAggregate {
    qint64 readableArticleCount = 0;
    qint64 remainingArticleCount = 0;
    qint64 attentionProcessCount = 0;
    qint64 attentionArticleCount = 0;

    static BookmarkProcessingAggregate of(const QList<BookmarkProcessingState>& states);

    friend bool operator==(const BookmarkProcessingAggregate&, const BookmarkProcessingAggregate&) = default;
};

// The states with one entry per id, a later state replacing an earlier one.
QList<BookmarkProcessingState> lastStatePerBookmark(const QList<BookmarkProcessingState>& states);

}  // namespace pellora
