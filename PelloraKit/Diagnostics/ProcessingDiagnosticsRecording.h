#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsEvent.h"

#include <QUuid>

namespace pellora {

// The bookmark an event belongs to. Passed explicitly with every event: code that works on a
// bookmark holds one for the duration of that work (coroutines interleave on one thread, so a
// thread-local binding would mix bookmarks up).
struct ProcessingDiagnosticsContext {
    std::optional<QUuid> bookmarkID{};

    static ProcessingDiagnosticsContext none() { return {}; }
    static ProcessingDiagnosticsContext bookmark(const QUuid& id) { return {id}; }
    friend bool operator==(const ProcessingDiagnosticsContext&, const ProcessingDiagnosticsContext&) = default;
};

// Where processing components report what happens. record() is synchronous, returns at once and
// may be called from any thread.
class ProcessingDiagnosticsRecording {
public:
    virtual ~ProcessingDiagnosticsRecording() = default;
    virtual void record(const ProcessingDiagnosticsEvent& event, const ProcessingDiagnosticsContext& context) = 0;
};

// For contexts without diagnostics.
class NoopProcessingDiagnosticsRecorder final : public ProcessingDiagnosticsRecording {
public:
    void record(const ProcessingDiagnosticsEvent&, const ProcessingDiagnosticsContext&) override {}
};

}  // namespace pellora
