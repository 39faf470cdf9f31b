/*
 * Translates diagnostics events into calls on the performance monitor. The start of a phase begins
 * a trace for the bookmark, that phase's completion or failure ends it, and the start or finish of
 * an attempt discards what is left. The event then goes on to the underlying recorder unchanged.
 */
#include "PelloraMac/Shell/PerformanceDiagnosticsRecorder.h"

#include "PelloraMac/Shell/ProcessingPerformanceMonitor.h"

#include <type_traits>

namespace pellora {

namespace {

using Event = ProcessingDiagnosticsEvent;
using Phase = ProcessingPerformanceMonitor::Phase;

Phase tracedPhase(BookmarkProcessingPhase phase)
{
    switch (phase) {
    case BookmarkProcessingPhase::fetching: return Phase::fetch;
    case BookmarkProcessingPhase::analyzing: return Phase::extract;
    case BookmarkProcessingPhase::summarizing: return Phase::summarize;
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // when a phase is added.
    return Phase::fetch;
}

template <typename T, typename... Cases>
constexpr bool isOneOf = (std::is_same_v<T, Cases> || ...);

}  // namespace

void PerformanceDiagnosticsRecorder::record(const ProcessingDiagnosticsEvent& event,
                                            const ProcessingDiagnosticsContext& context)
{
    if (context.bookmarkID) {
        ProcessingPerformanceMonitor& monitor = *monitor_;
        const QUuid& id = *context.bookmarkID;
        // The branch is chosen at compile time for each payload type, so payload.phase need exist
        // only in PhaseStarted.
        std::visit(
            [&](const auto& payload) {
                using T = std::decay_t<decltype(payload)>;
                // A trace still running at either point got no result event, for example a fetch
                // that neither completed nor failed, so its time is dropped instead of reported.
                if constexpr (isOneOf<T, Event::AttemptStarted, Event::AttemptFinished>)
                    monitor.discardTrace(id);
                else if constexpr (std::is_same_v<T, Event::PhaseStarted>)
                    monitor.beginTrace(tracedPhase(payload.phase), id);
                else if constexpr (isOneOf<T, Event::FetchCompleted, Event::FetchFailed>)
                    monitor.endTrace(Phase::fetch, id);
                else if constexpr (isOneOf<T, Event::ExtractionCompleted, Event::ExtractionFailed>)
                    monitor.endTrace(Phase::extract, id);
                else if constexpr (isOneOf<T, Event::SummarizationCompleted, Event::SummarizationFailed,
                                           Event::ReplacementFailed>)
                    monitor.endTrace(Phase::summarize, id);
                // The start of summarising and each ladder step fall inside the running trace.
            },
            event.payload);
    }
    underlying_->record(event, context);
}

}  // namespace pellora
