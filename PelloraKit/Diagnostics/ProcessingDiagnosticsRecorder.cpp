/*
 * Builds processing attempts out of a queue of events, strictly one event at a time. A recorded
 * event is stamped with the time and pushed onto the stream; the consumer coroutine takes it off,
 * has it applied to the bookmark's open attempt, and passes whatever attempt that finished to the
 * reporter. Phase events go through the Apply visitor, which edits the phase records, while
 * attempt starts and ends are settled in handle(). Recorder and consumer share ownership of the
 * stream, so it can outlive the recorder and still release waiting flushes.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecorder.h"

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsObserver.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsStore.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/Uuid.h"

#include <deque>
#include <mutex>
#include <variant>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcProcessing, "Processing")

// The unbounded queue between record() and the consumer; safe from any thread.
struct ProcessingDiagnosticsRecorder::Stream {
    struct EventEnvelope {
        ProcessingDiagnosticsEvent event;
        std::optional<QUuid> bookmarkID{};
        Date at{};
    };
    struct FlushEnvelope {
        std::shared_ptr<Completion<void>> done{};
    };
    using Envelope = std::variant<EventEnvelope, FlushEnvelope>;

    std::mutex mutex;
    std::deque<Envelope> queue;
    std::shared_ptr<Completion<void>> wake;  // set while the consumer waits for work
    bool finished = false;

    // Moving wake out under the lock leaves it null, so a Completion is completed at most once;
    // further pushes only queue until the consumer waits again.
    void push(Envelope envelope)
    {
        std::shared_ptr<Completion<void>> waiting;
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(envelope));
            waiting = std::move(wake);
        }
        // Done outside the lock: a consumer resumed from within complete() would carry on in
        // next() and lock the same mutex, which a std::mutex does not allow.
        if (waiting)
            waiting->complete();
    }

    // Leaves the queue as it is; next() hands out the remaining envelopes before it signals the
    // end.
    void finish()
    {
        std::shared_ptr<Completion<void>> waiting;
        {
            std::lock_guard lock(mutex);
            finished = true;
            waiting = std::move(wake);
        }
        if (waiting)
            waiting->complete();
    }

    // The next envelope, or absent once the stream is finished and empty.
    static QCoro::Task<std::optional<Envelope>> next(std::shared_ptr<Stream> stream)
    {
        // A wake-up carries no envelope, so the queue and the flag are looked at again under the
        // lock. After finish() on an empty queue, for example, the second pass returns absent.
        for (;;) {
            std::shared_ptr<Completion<void>> wake;
            {
                std::lock_guard lock(stream->mutex);
                if (!stream->queue.empty()) {
                    std::optional<Envelope> envelope(std::move(stream->queue.front()));
                    stream->queue.pop_front();
                    co_return envelope;
                }
                // Tested after the queue, so that envelopes left over at finish() still come out
                // and their flushes can be released.
                if (stream->finished)
                    co_return std::nullopt;
                // Set under the same lock as the emptiness check, so a push that follows finds the
                // wake and completes it. There is a single slot: a second concurrent caller would
                // replace the first one's wake.
                wake = stream->wake = std::make_shared<Completion<void>>();
            }
            auto waiting = wake->wait();
            co_await std::move(waiting);
        }
    }

    // Event envelopes pass through without effect, as nobody waits for them.
    static void releaseFlush(const Envelope& envelope)
    {
        if (const auto* flush = std::get_if<FlushEnvelope>(&envelope))
            flush->done->complete();
    }
};

// Static, with its arguments passed by value, because the coroutine can outlast the recorder. A
// strong pointer held while waiting for work would keep the recorder alive, so its destructor,
// which finishes the stream, could not run.
QCoro::Task<void> ProcessingDiagnosticsRecorder::consume(std::shared_ptr<Stream> stream,
                                                         std::weak_ptr<ProcessingDiagnosticsRecorder> weakRecorder,
                                                         std::shared_ptr<ProcessingAttemptReporting> reporter,
                                                         std::stop_token stop)
{
    for (;;) {
        auto taking = Stream::next(stream);
        std::optional<Stream::Envelope> envelope = co_await std::move(taking);
        if (!envelope)
            break;
        // Lives outside the block below, so the attempts survive it but the strong pointer does
        // not: the recorder is not kept alive while a report is under way.
        std::vector<ProcessingAttempt> finished;
        {
            const std::shared_ptr<ProcessingDiagnosticsRecorder> recorder = weakRecorder.lock();
            if (!recorder) {
                // Gone: drop what is queued, but never leave a flush waiting forever.
                Stream::releaseFlush(*envelope);
                for (;;) {
                    auto draining = Stream::next(stream);
                    const std::optional<Stream::Envelope> rest = co_await std::move(draining);
                    if (!rest)
                        co_return;
                    Stream::releaseFlush(*rest);
                }
            }
            // The loop awaits the handling and reporting of one envelope before taking the next,
            // so everything queued ahead of this flush is done by now.
            if (const auto* flush = std::get_if<Stream::FlushEnvelope>(&*envelope)) {
                flush->done->complete();
                continue;
            }
            auto& event = std::get<Stream::EventEnvelope>(*envelope);
            auto handling = recorder->handle(std::move(event.event), event.bookmarkID, event.at);
            finished = co_await std::move(handling);
        }
        // The reporter gets the stop token with each attempt, so it can notice that the recorder
        // was destroyed in the meantime.
        for (ProcessingAttempt& attempt : finished) {
            auto reporting = reporter->report(std::move(attempt), stop);
            co_await std::move(reporting);
        }
    }
}

namespace {

using Event = ProcessingDiagnosticsEvent;

// Ends the last phase only if it is still open. A fetch that failed at second 5 keeps that end and
// outcome when the attempt finishes at second 6. An absent outcome leaves the phase ended without
// one.
void closeLastPhase(ProcessingAttempt& attempt, std::optional<PhaseOutcome> outcome, Date at)
{
    if (attempt.phases.empty() || attempt.phases.back().endedAt)
        return;
    PhaseRecord& last = attempt.phases.back();
    last.endedAt = at;
    if (!last.outcome)
        last.outcome = outcome;
}

// Searches from the newest record back and also returns one that has already ended, so late events
// still reach their phase. Without a match it opens the phase itself: an extraction result
// arriving during fetching closes fetching as succeeded and adds an analyzing record. The
// reference points into the vector and is invalid after the next push_back.
PhaseRecord& phaseRecord(ProcessingAttempt& attempt, BookmarkProcessingPhase phase, Date at)
{
    for (auto it = attempt.phases.rbegin(); it != attempt.phases.rend(); ++it)
        if (it->phase == phase)
            return *it;
    closeLastPhase(attempt, PhaseOutcome::succeeded, at);
    attempt.phases.push_back(PhaseRecord{.phase = phase, .startedAt = at});
    return attempt.phases.back();
}

// Returns a copy, or empty metrics when the record holds none or those of another kind. Callers
// change the copy and store it back, which keeps the values earlier events gathered.
SummarizationMetrics currentSummarization(const PhaseRecord& record)
{
    if (record.metrics)
        if (const auto* metrics = record.metrics->asSummarization())
            return *metrics;
    return {};
}

void end(PhaseRecord& record, PhaseOutcome outcome, Date at)
{
    record.endedAt = at;
    record.outcome = outcome;
}

// Applies one payload to the attempt, with `at` as the time for every start and end it writes.
// Holds a reference, so it is meant to be used at once, as handle() does.
struct Apply {
    ProcessingAttempt& attempt;
    Date at;

    PhaseRecord& fetching() { return phaseRecord(attempt, BookmarkProcessingPhase::fetching, at); }
    PhaseRecord& analyzing() { return phaseRecord(attempt, BookmarkProcessingPhase::analyzing, at); }
    PhaseRecord& summarizing() { return phaseRecord(attempt, BookmarkProcessingPhase::summarizing, at); }

    // Starts from the metrics collected so far, so the input size and ladder attempts survive; the
    // operation is overwritten even when it is absent.
    void summarizationEnded(PhaseRecord& record, PhaseOutcome outcome, std::optional<AIProcessingOperation> operation,
                            const std::optional<TechnicalFailure>& failure)
    {
        SummarizationMetrics metrics = currentSummarization(record);
        metrics.operation = operation;
        end(record, outcome, at);
        if (failure)
            record.failure = failure;
        record.metrics = PhaseMetrics::summarization(std::move(metrics));
    }

    // handle() deals with these two before visiting; the empty overloads exist because std::visit
    // needs a call for each alternative.
    void operator()(const Event::AttemptStarted&) {}
    void operator()(const Event::AttemptFinished&) {}
    // Always adds a record, even if the phase occurred before; later events of that phase then go
    // to this newest one.
    void operator()(const Event::PhaseStarted& e)
    {
        closeLastPhase(attempt, PhaseOutcome::succeeded, at);
        attempt.phases.push_back(PhaseRecord{.phase = e.phase, .startedAt = at});
    }
    void operator()(const Event::FetchCompleted& e)
    {
        PhaseRecord& record = fetching();
        end(record, PhaseOutcome::succeeded, at);
        record.metrics = PhaseMetrics::fetch(e.metrics);
    }
    void operator()(const Event::FetchFailed& e)
    {
        PhaseRecord& record = fetching();
        end(record, PhaseOutcome::failed, at);
        record.failure = e.failure;
        // Without partial metrics, those already in the record are left alone.
        if (e.partial)
            record.metrics = PhaseMetrics::fetch(*e.partial);
    }
    void operator()(const Event::ExtractionCompleted& e)
    {
        PhaseRecord& record = analyzing();
        end(record, PhaseOutcome::succeeded, at);
        record.metrics = PhaseMetrics::extraction(e.metrics);
    }
    void operator()(const Event::ExtractionFailed& e)
    {
        PhaseRecord& record = analyzing();
        end(record, PhaseOutcome::failed, at);
        record.failure = e.failure;
        if (e.partial)
            record.metrics = PhaseMetrics::extraction(*e.partial);
    }
    // Leaves the phase open and keeps ladder attempts already collected; only operation and input
    // size are replaced.
    void operator()(const Event::SummarizationStarted& e)
    {
        PhaseRecord& record = summarizing();
        SummarizationMetrics metrics = currentSummarization(record);
        metrics.operation = e.operation;
        metrics.inputCharacters = e.inputCharacters;
        record.metrics = PhaseMetrics::summarization(std::move(metrics));
    }
    void operator()(const Event::LadderAttempted& e)
    {
        PhaseRecord& record = summarizing();
        SummarizationMetrics metrics = currentSummarization(record);
        metrics.attempts.push_back(e.attempt);
        record.metrics = PhaseMetrics::summarization(std::move(metrics));
    }
    void operator()(const Event::SummarizationCompleted& e)
    {
        summarizationEnded(summarizing(), PhaseOutcome::succeeded, e.operation, std::nullopt);
    }
    void operator()(const Event::SummarizationFailed& e)
    {
        summarizationEnded(summarizing(), PhaseOutcome::failed, e.operation, e.failure);
    }
    // Can follow a completed summarization: summarizing() then returns the ended record, whose
    // outcome turns from succeeded to failed and whose end moves to this event's time.
    void operator()(const Event::ReplacementFailed& e)
    {
        summarizationEnded(summarizing(), PhaseOutcome::failed, AIProcessingOperation::replacement, e.failure);
    }
};

// The outcome for a phase still open when its attempt ends. Pending and insufficient results count
// as succeeded, because the phase itself ran through; a cancelled attempt gives none, so its last
// phase has an end but no outcome.
std::optional<PhaseOutcome> phaseOutcomeFor(ProcessingAttemptOutcome outcome)
{
    switch (outcome) {
    case ProcessingAttemptOutcome::ready:
    case ProcessingAttemptOutcome::pendingSummary:
    case ProcessingAttemptOutcome::insufficient: return PhaseOutcome::succeeded;
    case ProcessingAttemptOutcome::failed: return PhaseOutcome::failed;
    case ProcessingAttemptOutcome::cancelled: return std::nullopt;
    }
    return std::nullopt;
}

ProcessingAttempt newAttempt(const QUuid& bookmarkID, ProcessingTrigger trigger, Date at)
{
    return ProcessingAttempt{.id = Uuid::random(), .bookmarkID = bookmarkID, .trigger = trigger, .startedAt = at};
}

}  // namespace

std::shared_ptr<ProcessingDiagnosticsRecorder> ProcessingDiagnosticsRecorder::create(
    std::shared_ptr<ProcessingDiagnosticsStore> store, std::shared_ptr<ProcessingDiagnosticsObserver> observer,
    const Clock& clock, std::shared_ptr<ProcessingAttemptReporting> reporter)
{
    requireMainThread("ProcessingDiagnosticsRecorder::create");
    auto recorder
        = std::make_shared<ProcessingDiagnosticsRecorder>(Private{}, std::move(store), std::move(observer), clock);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. It gets as far as its first wait before create() returns.
    consume(recorder->stream_, recorder, std::move(reporter), recorder->stop_.get_token());
    return recorder;
}

// Keeps only a pointer to the clock, which therefore has to outlive the recorder.
ProcessingDiagnosticsRecorder::ProcessingDiagnosticsRecorder(Private, std::shared_ptr<ProcessingDiagnosticsStore> store,
                                                             std::shared_ptr<ProcessingDiagnosticsObserver> observer,
                                                             const Clock& clock)
    : store_(std::move(store)), observer_(std::move(observer)), clock_(&clock), stream_(std::make_shared<Stream>())
{}

// Requests the stop first, so a report under way can see it before the consumer is woken to drain
// the queue.
ProcessingDiagnosticsRecorder::~ProcessingDiagnosticsRecorder()
{
    stop_.request_stop();
    stream_->finish();
}

// The time is taken here and not when the event is handled, so waiting behind a slow store or
// reporter does not distort phase durations.
void ProcessingDiagnosticsRecorder::record(const ProcessingDiagnosticsEvent& event,
                                           const ProcessingDiagnosticsContext& context)
{
    stream_->push(Stream::EventEnvelope{event, context.bookmarkID, clock_->now()});
}

QCoro::Task<void> ProcessingDiagnosticsRecorder::flush()
{
    requireMainThread("ProcessingDiagnosticsRecorder::flush");
    auto done = std::make_shared<Completion<void>>();
    stream_->push(Stream::FlushEnvelope{done});
    auto waiting = done->wait();
    co_await std::move(waiting);
}

// Takes its arguments by value because it suspends while an attempt is stored; references to the
// caller's data would have to stay valid until then.
QCoro::Task<std::vector<ProcessingAttempt>> ProcessingDiagnosticsRecorder::handle(ProcessingDiagnosticsEvent event,
                                                                                  std::optional<QUuid> bookmarkID,
                                                                                  Date at)
{
    requireMainThread("ProcessingDiagnosticsRecorder::handle");
    log(event, bookmarkID);
    std::vector<ProcessingAttempt> finished;
    // An event without a bookmark is logged but belongs to no attempt.
    if (!bookmarkID)
        co_return finished;

    // Attempt starts and ends.
    const auto* started = std::get_if<Event::AttemptStarted>(&event.payload);
    const auto* ended = std::get_if<Event::AttemptFinished>(&event.payload);
    if (started || ended) {
        // The open attempt leaves the map before the store write suspends, so inProgress_ does not
        // show an attempt that is already finishing. An end without an open attempt finds nothing
        // and is ignored.
        std::optional<ProcessingAttempt> current;
        if (const auto found = inProgress_.find(*bookmarkID); found != inProgress_.end()) {
            current = std::move(found->second);
            inProgress_.erase(found);
        }
        if (started) {
            ProcessingAttempt attempt = newAttempt(*bookmarkID, started->trigger, at);
            attempt.extractionPolicyVersion = started->policyVersion;
            attempt.inputContext = started->inputContext;
            inProgress_.insert_or_assign(*bookmarkID, std::move(attempt));
        }
        if (current) {
            // A new start ends a run still open. With starts at 12:00 and 12:05, the first attempt
            // is stored as cancelled with its end at 12:05, and the second begins at that same
            // time.
            const ProcessingAttemptOutcome outcome = started ? ProcessingAttemptOutcome::cancelled : ended->outcome;
            auto finishing = finishAttempt(*current, outcome, at);
            std::optional<ProcessingAttempt> done = co_await std::move(finishing);
            if (done)
                finished.push_back(std::move(*done));
        }
        co_return finished;
    }
    // A phase event with no preceding start opens an attempt itself, as automatic, starting at the
    // event's time and without policy version or input context.
    auto found = inProgress_.find(*bookmarkID);
    if (found == inProgress_.end())
        found = inProgress_.emplace(*bookmarkID, newAttempt(*bookmarkID, ProcessingTrigger::automatic, at)).first;
    std::visit(Apply{found->second, at}, event.payload);
    co_return finished;
}

QCoro::Task<std::optional<ProcessingAttempt>> ProcessingDiagnosticsRecorder::finishAttempt(
    const ProcessingAttempt& open, ProcessingAttemptOutcome outcome, Date at)
{
    ProcessingAttempt attempt = open;
    // The phases must be closed before the input context is resolved below, since that receives
    // them as input.
    closeLastPhase(attempt, phaseOutcomeFor(outcome), at);
    attempt.endedAt = at;
    attempt.outcome = outcome;
    if (attempt.inputContext)
        attempt.inputContext = attempt.inputContext->resolved(attempt.trigger, attempt.phases);
    // Nothing ran, so the attempt is not stored, the revision stays and the caller has nothing to
    // report.
    if (attempt.phases.empty())
        co_return std::nullopt;
    // The lambda owns copies of the store pointer and the attempt, so the worker thread does not
    // touch the recorder or this coroutine's data.
    auto appending = runBlocking([store = store_, attempt] { store->append(attempt); });
    co_await std::move(appending);
    // Raised only after the append has ended, so whoever reloads on a new revision finds the
    // attempt in the store.
    if (observer_)
        observer_->setRevision(observer_->revision() + 1);
    co_return std::optional<ProcessingAttempt>(std::move(attempt));
}

void ProcessingDiagnosticsRecorder::log(const ProcessingDiagnosticsEvent& event,
                                        const std::optional<QUuid>& bookmarkID) const
{
    qCInfo(lcProcessing, "[%s] %s", qUtf8Printable(bookmarkID ? Uuid::text(*bookmarkID) : QStringLiteral("-")),
           qUtf8Printable(event.logDescription()));
}

}  // namespace pellora
