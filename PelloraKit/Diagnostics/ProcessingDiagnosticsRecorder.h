#pragma once

#include "PelloraKit/Diagnostics/ProcessingAttemptReporting.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "platform/foundation/Clock.h"

#include <QCoroTask>
#include <map>
#include <memory>
#include <stop_token>

namespace pellora {

class ProcessingDiagnosticsObserver;
class ProcessingDiagnosticsStore;
template <typename T>
class Completion;

// Turns the event stream of the processing components into one attempt per processing run of a
// bookmark. record() only queues the event with its bookmark and time; one consumer on the main
// thread applies the events strictly in recording order, and for every finished attempt with at
// least one phase appends it to the store (on a worker thread), then bumps the observer's revision,
// then awaits the reporter, before it takes the next event. Create and use it on the main thread;
// record() may be called from any thread.
class ProcessingDiagnosticsRecorder final : public ProcessingDiagnosticsRecording,
                                            public std::enable_shared_from_this<ProcessingDiagnosticsRecorder> {
    struct Private {};

public:
    // The recorder with its consumer already started.
    static std::shared_ptr<ProcessingDiagnosticsRecorder> create(
        std::shared_ptr<ProcessingDiagnosticsStore> store, std::shared_ptr<ProcessingDiagnosticsObserver> observer,
        const Clock& clock, std::shared_ptr<ProcessingAttemptReporting> reporter);
    // For create() only (the tag is private).
    ProcessingDiagnosticsRecorder(Private, std::shared_ptr<ProcessingDiagnosticsStore> store,
                                  std::shared_ptr<ProcessingDiagnosticsObserver> observer, const Clock& clock);
    // Ends the stream: queued events are dropped, waiting flushes resume.
    ~ProcessingDiagnosticsRecorder() override;

    // Never waits: reads the clock and queues the event.
    void record(const ProcessingDiagnosticsEvent& event, const ProcessingDiagnosticsContext& context) override;
    // Returns once everything recorded before the call has been handled and reported.
    QCoro::Task<void> flush();

    // Test seam: the attempts not finished yet, by bookmark, as the events handled so far left them.
    const std::map<QUuid, ProcessingAttempt>& inProgressForTesting() const { return inProgress_; }

private:
    // The queue between record() and the consumer.
    struct Stream;

    // The one consumer: applies the queued events in order and reports what they finished.
    static QCoro::Task<void> consume(std::shared_ptr<Stream> stream,
                                     std::weak_ptr<ProcessingDiagnosticsRecorder> weakRecorder,
                                     std::shared_ptr<ProcessingAttemptReporting> reporter, std::stop_token stop);
    // One event applied to the bookmark's attempt in progress; the attempts it finished.
    QCoro::Task<std::vector<ProcessingAttempt>> handle(ProcessingDiagnosticsEvent event,
                                                       std::optional<QUuid> bookmarkID, Date at);
    // Closes the attempt; stores it and bumps the revision unless it has no phase (then absent).
    // The caller awaits at once and keeps `attempt` alive meanwhile.
    QCoro::Task<std::optional<ProcessingAttempt>> finishAttempt(const ProcessingAttempt& attempt,
                                                                ProcessingAttemptOutcome outcome, Date at);
    void log(const ProcessingDiagnosticsEvent& event, const std::optional<QUuid>& bookmarkID) const;

    std::shared_ptr<ProcessingDiagnosticsStore> store_;
    std::shared_ptr<ProcessingDiagnosticsObserver> observer_;
    const Clock* clock_;
    std::shared_ptr<Stream> stream_;
    std::stop_source stop_;
    std::map<QUuid, ProcessingAttempt> inProgress_;
};

}  // namespace pellora
