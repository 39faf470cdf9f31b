/*
 * Checks how a recorder turns diagnostics events into performance traces before handing each event
 * on. Events enter through the recorder, which updates the monitor and then calls the witness; the
 * witness notes the event together with the phase the monitor reports at that moment. The trace
 * back end supplies the manual clock and collects the measurements. One test goes through the
 * events case by case for a single bookmark, the other sends events that carry no bookmark.
 */
#include "PelloraMac/Shell/PerformanceDiagnosticsRecorder.h"

#include "PerformanceTraceBackEnd.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Event = ProcessingDiagnosticsEvent;
using Phase = ProcessingPerformanceMonitor::Phase;

// Keeps every event with the monitor's trace of the bookmark at the moment the event arrives.
struct WitnessRecorder final : ProcessingDiagnosticsRecording {
    std::shared_ptr<ProcessingPerformanceMonitor> monitor;
    QUuid bookmark;
    std::vector<std::pair<Event, std::optional<Phase>>> seen;
    void record(const Event& event, const ProcessingDiagnosticsContext&) override
    {
        // The phase is read during the call, so a recorder that passed the event on before
        // updating the monitor would be caught with the old phase here.
        seen.emplace_back(event, monitor->activePhase(bookmark));
    }
};

// The member order matters. The monitor's closures point into backEnd, so backEnd is declared
// first and destroyed last, and the recorder is built from the two members before it.
struct Fixture {
    test::PerformanceTraceBackEnd backEnd;
    std::shared_ptr<ProcessingPerformanceMonitor> monitor = backEnd.makeMonitor();
    std::shared_ptr<WitnessRecorder> underlying = std::make_shared<WitnessRecorder>();
    PerformanceDiagnosticsRecorder recorder{underlying, monitor};
    QUuid id = QUuid::createUuid();
    ProcessingDiagnosticsContext context = ProcessingDiagnosticsContext::bookmark(id);

    Fixture()
    {
        // The witness must watch the same monitor and bookmark as the recorder under test, and
        // record() dereferences the monitor, so both are set before any event is sent.
        underlying->monitor = monitor;
        underlying->bookmark = id;
    }
};

TEST(PerformanceDiagnosticsRecorderTest, EachEventStartsEndsOrKeepsTheBookmarkTrace)
{
    // An empty activeAfter means that no trace may be left running, and an empty measured means
    // that no measurement may have been taken.
    struct Case {
        const char* name;
        std::optional<BookmarkProcessingPhase> running;  // started before the event
        Event event;
        std::optional<Phase> activeAfter;
        std::optional<const char*> measured;
    };
    const TechnicalFailure failure{QStringLiteral("PageFetchError"), QStringLiteral("timedOut")};
    using P = BookmarkProcessingPhase;
    // An end event, successful or failed, stops and measures only a trace of its own phase: an
    // extraction that ends during a fetch leaves the fetch running. The start or finish of an
    // attempt drops the running trace unmeasured. Reports from within a summary, such as a ladder
    // step, change nothing.
    const Case cases[] = {
        {"fetch starts", std::nullopt, Event::phaseStarted(P::fetching), Phase::fetch, std::nullopt},
        {"analysis starts", std::nullopt, Event::phaseStarted(P::analyzing), Phase::extract, std::nullopt},
        {"summary starts", std::nullopt, Event::phaseStarted(P::summarizing), Phase::summarize, std::nullopt},
        {"fetch completes", P::fetching, Event::fetchCompleted({}), std::nullopt, "article_fetch"},
        {"fetch fails", P::fetching, Event::fetchFailed(failure), std::nullopt, "article_fetch"},
        {"extraction completes", P::analyzing, Event::extractionCompleted({}), std::nullopt, "article_extract"},
        {"extraction fails", P::analyzing, Event::extractionFailed(failure), std::nullopt, "article_extract"},
        {"extraction ends during a fetch", P::fetching, Event::extractionCompleted({}), Phase::fetch, std::nullopt},
        {"summary completes", P::summarizing, Event::summarizationCompleted(AIProcessingOperation::summarization),
         std::nullopt, "article_summarize"},
        {"summary fails", P::summarizing, Event::summarizationFailed(AIProcessingOperation::classification, failure),
         std::nullopt, "article_summarize"},
        {"replacement fails", P::summarizing, Event::replacementFailed(failure), std::nullopt, "article_summarize"},
        {"summary ends during a fetch", P::fetching,
         Event::summarizationCompleted(AIProcessingOperation::summarization), Phase::fetch, std::nullopt},
        {"summarising reports its input", P::summarizing,
         Event::summarizationStarted(AIProcessingOperation::summarization, 4000), Phase::summarize, std::nullopt},
        {"a ladder step", P::summarizing, Event::ladderAttempted({}), Phase::summarize, std::nullopt},
        {"an attempt starts", P::fetching, Event::attemptStarted(ProcessingTrigger::automatic), std::nullopt,
         std::nullopt},
        {"an attempt finishes", P::summarizing, Event::attemptFinished(ProcessingAttemptOutcome::cancelled),
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the measurements and the running trace of one case out
        // of the next.
        Fixture f;
        if (c.running)
            f.recorder.record(Event::phaseStarted(*c.running), f.context);
        // The time passes between the start and the event under test, so a trace stopped by that
        // event measures exactly 3s.
        f.backEnd.clock.advance(3s);
        f.recorder.record(c.event, f.context);
        // The monitor has seen the event before it is passed on.
        ASSERT_FALSE(f.underlying->seen.empty());
        // The last entry is the one to check, because a case with a running phase has already
        // recorded its phaseStarted event.
        EXPECT_EQ(f.underlying->seen.back().first, c.event);
        EXPECT_EQ(f.underlying->seen.back().second, c.activeAfter);
        EXPECT_EQ(f.monitor->activePhase(f.id), c.activeAfter);
        // Comparing the whole list also rules out a second measurement beside the expected one.
        if (c.measured) {
            EXPECT_EQ(
                f.backEnd.measurements,
                (std::vector<test::PerformanceTraceBackEnd::Measurement>{{QString::fromLatin1(*c.measured), 3s}}));
        } else {
            EXPECT_TRUE(f.backEnd.measurements.empty());
        }
    }
}

TEST(PerformanceDiagnosticsRecorderTest, EventsWithoutABookmarkOnlyPassThrough)
{
    Fixture f;
    // This fetch is the bait: with a bookmark, the three events that follow would drop, replace or
    // end it. Without one they must leave it running, so there is one start and no measurement,
    // while the witness still sees 1 + 3 = 4 events.
    f.recorder.record(Event::phaseStarted(BookmarkProcessingPhase::fetching), f.context);
    for (const Event& event : {Event::attemptStarted(ProcessingTrigger::automatic),
                               Event::phaseStarted(BookmarkProcessingPhase::summarizing), Event::fetchCompleted({})}) {
        f.recorder.record(event, ProcessingDiagnosticsContext::none());
    }
    EXPECT_EQ(f.underlying->seen.size(), 4u);
    EXPECT_EQ(f.monitor->activePhase(f.id), Phase::fetch);
    EXPECT_EQ(f.backEnd.starts, 1);
    EXPECT_TRUE(f.backEnd.measurements.empty());
}

}  // namespace
}  // namespace pellora
