#pragma once

#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionSync/CompanionSyncFixtures.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/FakePowerSource.h"
#include "platform/system/FakeThermalStateSource.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

namespace pellora::test {

// The three job operations, scripted: claims answer from `works`, each operation may fail or wait.
class FakeWorkerSync final : public CompanionWorkerSync {
public:
    struct Completed {
        CompanionResult result;
        CompanionClaim claim;
        Date now;
    };
    struct Failed {
        CompanionClaim claim;
        bool requeue;
        Date now;
    };

    // Entries stay after a claim, so a request can be claimed again. A request without an entry
    // gets an empty answer, as if there were nothing to claim.
    std::map<QUuid, CompanionWork> works;  // what a claim of each request returns
    // This list and the two below note a call before it can wait, be cancelled or fail, so an
    // entry means an attempt and not a success.
    std::vector<QUuid> claims;
    std::vector<Completed> completed;
    std::vector<Failed> failed;
    // Unlike the queue below, this stays in force: each claim throws it until a test clears it.
    std::exception_ptr claimFailure;
    std::exception_ptr completeFailure;
    // With two errors here and completeFailure set, the first two completions throw these in
    // order, and the third throws completeFailure.
    std::deque<std::exception_ptr> completeFailures;  // thrown first, one per completion
    bool storedCompleted = false;                     // what isCompleted answers
    int completionReads = 0;
    std::exception_ptr failWorkFailure;
    // Set to make the next claim or completion wait until release.
    bool holdClaim = false;
    bool holdCompletion = false;

    void release()
    {
        // The member is emptied before the gate completes, because the resumed call may go
        // straight on to wait at a new gate, which must not be wiped. With nothing held, this does
        // nothing.
        if (auto gate = std::exchange(gate_, nullptr))
            gate->complete();
    }
    // Tells that a gate was set and not yet released. A wait ended by the stop token leaves the
    // gate in place, so this stays true until release.
    bool isHeld() const { return gate_ != nullptr; }

    QCoro::Task<std::optional<CompanionWork>> claimWork(QUuid requestID, QUuid, Date, std::stop_token stop) override
    {
        claims.push_back(requestID);
        // The flag is used up by the first claim that sees it, so a later claim goes through while
        // that one is still held.
        if (std::exchange(holdClaim, false)) {
            auto waiting = wait(stop);
            co_await std::move(waiting);
        }
        // Tested after the hold and before the scripted outcomes, so a claim stopped while it
        // waited ends as cancelled, whatever failure or work was prepared.
        checkCancellation(stop);
        if (claimFailure)
            std::rethrow_exception(claimFailure);
        const auto found = works.find(requestID);
        if (found == works.end())
            co_return std::optional<CompanionWork>();
        co_return std::optional<CompanionWork>(found->second);
    }

    QCoro::Task<void> completeWork(CompanionResult result, CompanionClaim claim, QUuid, Date now,
                                   std::stop_token stop) override
    {
        completed.push_back({result, claim, now});
        if (std::exchange(holdCompletion, false)) {
            auto waiting = wait(stop);
            co_await std::move(waiting);
        }
        checkCancellation(stop);
        if (!completeFailures.empty()) {
            const std::exception_ptr failure = completeFailures.front();
            completeFailures.pop_front();
            std::rethrow_exception(failure);
        }
        if (completeFailure)
            std::rethrow_exception(completeFailure);
    }

    QCoro::Task<bool> isCompleted(CompanionClaim, std::stop_token stop) override
    {
        // Counted even when the read is then cancelled. The answer is the same for any claim.
        ++completionReads;
        checkCancellation(stop);
        co_return storedCompleted;
    }

    QCoro::Task<void> failWork(CompanionClaim claim, QUuid, Date now, bool requeue, std::stop_token stop) override
    {
        failed.push_back({claim, requeue, now});
        checkCancellation(stop);
        if (failWorkFailure)
            std::rethrow_exception(failWorkFailure);
        // With no co_await in the body, this is what makes the function a coroutine, so that its
        // exceptions travel in the task and reach the caller at the await.
        co_return;
    }

private:
    QCoro::Task<void> wait(std::stop_token stop)
    {
        gate_ = std::make_shared<Completion<void>>();
        // A second owner in the coroutine's frame: release drops the member's share, and the gate
        // must live until the wait is over.
        const auto gate = gate_;
        auto waiting = gate->wait(stop);
        co_await std::move(waiting);
    }

    std::shared_ptr<Completion<void>> gate_;
};

// The intake step's service: counts calls, keeps what it was given, may wait or fail.
class FakeWorkerIntake final : public CompanionWorkerIntake {
public:
    int calls = 0;
    bool hold = false;
    // Thrown after the hold, by each call while it is set.
    std::exception_ptr failure;
    std::function<void()> onCall;
    std::optional<QUuid> macID;
    // Kept as an address so that a test can tell whether it was given the very clock the worker
    // uses.
    const Clock* clock = nullptr;
    StillCurrent isStillCurrent;

    void release()
    {
        if (auto gate = std::exchange(gate_, nullptr))
            gate->complete();
    }
    bool isHeld() const { return gate_ != nullptr; }
    // Asks the worker's own check, kept from the last call, so an intake must have begun before
    // this is used. It may be asked while the intake is held.
    bool check() { return blockingWait(isStillCurrent()); }

    QCoro::Task<std::optional<CompanionIntakeResolution>> processIntakes(QUuid mac, const Clock& wallClock,
                                                                         StillCurrent stillCurrent,
                                                                         std::stop_token stop) override
    {
        ++calls;
        macID = mac;
        clock = &wallClock;
        isStillCurrent = std::move(stillCurrent);
        // Runs once the arguments are noted and before the hold, so a test can act as the intake
        // would, for instance by offering a job.
        if (onCall)
            onCall();
        // Not used up like the sync's flags: each call waits as long as this is set.
        if (hold) {
            gate_ = std::make_shared<Completion<void>>();
            const auto gate = gate_;
            auto waiting = gate->wait(stop);
            co_await std::move(waiting);
        }
        if (failure)
            std::rethrow_exception(failure);
        co_return std::optional<CompanionIntakeResolution>();
    }

private:
    std::shared_ptr<Completion<void>> gate_;
};

// An engine that answers what it is told, optionally only once released, and reports progress from
// another thread first.
class HoldableEngine final : public LocalSummaryEngine {
public:
    // Read when the generation ends, so a test may still change it while the engine is held.
    StructuredSummary answer;
    std::exception_ptr failure;  // thrown instead of answering
    bool hold = false;           // each generation waits for release() or fail()
    bool ignoresStop = false;    // a held generation keeps waiting when stopped
    bool holdUnload = false;
    std::vector<int> progressReports;
    std::function<void()> onStart;  // runs when a generation starts

    std::vector<StructuredSummaryRequest> requests;
    std::optional<std::stop_token> lastStop;
    // A copy, so a test can report progress by hand, even after the generation is over.
    Progress lastProgress;
    int unloads = 0;

    void release() { finish(nullptr); }
    void fail(std::exception_ptr error) { finish(std::move(error)); }
    bool isHeld() const { return gate_ != nullptr; }
    // Looks at the token of the latest request, and is false before the first one.
    bool wasStopped() const { return lastStop && lastStop->stop_requested(); }
    void releaseUnloads()
    {
        // The list is moved out first, since a resumed pass may unload again and add a gate during
        // the loop. Gates complete in the order they came, so the pass that waited first goes on
        // first.
        for (auto& gate : std::exchange(unloadGates_, {}))
            gate->complete();
    }
    std::size_t heldUnloads() const { return unloadGates_.size(); }

    QCoro::Task<void> load(std::stop_token) override { co_return; }
    QCoro::Task<QString> summarize(QString, QString, SummaryLanguage, Progress, std::stop_token) override
    {
        co_return QString();
    }

    QCoro::Task<StructuredSummary> summarizeStructured(StructuredSummaryRequest request, Progress progress,
                                                       std::stop_token stop) override
    {
        requests.push_back(request);
        lastStop = stop;
        lastProgress = progress;
        if (onStart)
            onStart();
        // The callback runs off the calling thread, as the worker must allow for. Joining each
        // thread before the next starts keeps the counts in their listed order.
        for (int count : progressReports)
            std::thread([&progress, count] { progress(count); }).join();
        // For a held generation the gate's value replaces this: release() lets it answer even with
        // a failure scripted, and fail() brings its own error.
        std::exception_ptr error = failure;
        if (hold) {
            gate_ = std::make_shared<Completion<std::exception_ptr>>();
            const auto gate = gate_;
            // An empty token can never be stopped, so the wait lasts until the test ends it. A
            // stop made meanwhile is still found by the check further down, which turns even a
            // released answer into a cancellation.
            auto waiting = gate->wait(ignoresStop ? std::stop_token() : stop);
            error = co_await std::move(waiting);
        }
        if (error)
            std::rethrow_exception(error);
        checkCancellation(stop);
        co_return StructuredSummary(answer);
    }

    QCoro::Task<void> unload() override
    {
        ++unloads;
        if (holdUnload) {
            // Each unload gets its own gate, because several passes can wait here at once and a
            // single member would be overwritten. The wait takes no stop token, so releaseUnloads
            // has to end it.
            auto gate = std::make_shared<Completion<void>>();
            unloadGates_.push_back(gate);
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
    }

private:
    void finish(std::exception_ptr error)
    {
        if (auto gate = std::exchange(gate_, nullptr))
            gate->complete(std::move(error));
    }

    std::shared_ptr<Completion<std::exception_ptr>> gate_;
    std::vector<std::shared_ptr<Completion<void>>> unloadGates_;
};

// Keeps every event with its bookmark.
class RecordingRecorder final : public ProcessingDiagnosticsRecording {
public:
    void record(const ProcessingDiagnosticsEvent& event, const ProcessingDiagnosticsContext& context) override
    {
        // Lets events arrive on another thread while the test reads.
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, context);
    }
    std::vector<std::pair<ProcessingDiagnosticsEvent, ProcessingDiagnosticsContext>> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // One line per event: its case, and the outcome or failure it carries.
    std::vector<QString> lines() const
    {
        std::vector<QString> lines;
        // Walks the copy that events() returns, so the lock is not held while the lines are built.
        for (const auto& [event, context] : events()) {
            lines.push_back(std::visit(
                [](const auto& payload) -> QString {
                    using P = std::decay_t<decltype(payload)>;
                    // The branches must be chosen at compile time, as each reads members that the
                    // other payloads lack. A failed summary whose case is generation_emptyInput,
                    // for example, gives "summarizationFailed:generation_emptyInput".
                    if constexpr (std::is_same_v<P, ProcessingDiagnosticsEvent::AttemptStarted>)
                        return QStringLiteral("attemptStarted");
                    else if constexpr (std::is_same_v<P, ProcessingDiagnosticsEvent::PhaseStarted>)
                        return QStringLiteral("phaseStarted:") + toRaw(payload.phase);
                    else if constexpr (std::is_same_v<P, ProcessingDiagnosticsEvent::SummarizationStarted>)
                        return QStringLiteral("summarizationStarted:%1:%2")
                            .arg(toRaw(payload.operation))
                            .arg(payload.inputCharacters);
                    else if constexpr (std::is_same_v<P, ProcessingDiagnosticsEvent::SummarizationCompleted>)
                        return QStringLiteral("summarizationCompleted:") + toRaw(payload.operation);
                    else if constexpr (std::is_same_v<P, ProcessingDiagnosticsEvent::SummarizationFailed>)
                        return QStringLiteral("summarizationFailed:") + payload.failure.caseName;
                    else if constexpr (std::is_same_v<P, ProcessingDiagnosticsEvent::AttemptFinished>)
                        return QStringLiteral("attemptFinished:") + toRaw(payload.outcome);
                    else
                        return QStringLiteral("other");
                },
                event.payload));
        }
        return lines;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<ProcessingDiagnosticsEvent, ProcessingDiagnosticsContext>> events_;
};

inline const QUuid otherCategory = CategoryAssignmentPolicy::fallbackCategoryID();
inline const QUuid newsCategory = uuid("6A6A6A6A-0000-4000-8000-00000000006A");

// The phone's categories: News, then the built-in "other" as "Other".
inline CompanionDeviceContext categoriesOf(const QUuid& phone)
{
    CompanionDeviceContext context = deviceContextFor(phone);
    context.categories.push_back({otherCategory, QStringLiteral("Other")});
    return context;
}

// The default text is the one a completed job's result carries. Pass nullopt for an answer without
// it.
inline StructuredSummary summaryIn(const QString& category, std::optional<QString> tldr = QStringLiteral("Short."))
{
    return StructuredSummary{std::move(tldr),
                             category,
                             {{QStringLiteral("AI"), {QStringLiteral("ML")}}, {QStringLiteral("Chips"), {}}},
                             false};
}

inline const QString smallModelRevision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// A catalog-like downloaded model; its manifest keeps to the installer's rules.
inline CompanionModelDescriptor modelDescriptor()
{
    const QString repository = QStringLiteral("mlx-community/small-model");
    // Repository and revision go into both the descriptor and its manifest, so the two agree;
    // change them together.
    return CompanionModelDescriptor{
        .id = QStringLiteral("small-model"),
        .displayName = QStringLiteral("Small Model"),
        .repository = repository,
        .revision = smallModelRevision,
        .recommendedMemoryGigabytes = 8,
        .isVerified = true,
        .manifest
        = ModelInstallationManifest(repository, smallModelRevision,
                                    {{QStringLiteral("model.safetensors"), 1024, QString(64, QLatin1Char('a'))}}),
    };
}

// A worker persisting to a real defaults file, over a local store in a scratch directory, at
// time T on a manual clock, on mains power and cool, as macA (stored beforehand). `Base` is the
// test fixture it extends.
template <typename Base = ::testing::Test>
class WorkerFixtureOn : public Base {
public:
    // The start of the wall clock and the base of the jobs' dates, in seconds.
    static constexpr double T = 731290100;

    WorkerFixtureOn() { engine->answer = summaryIn(QStringLiteral("News")); }
    // Watchdogs that were stopped end on a later turn, on the clock they slept on: let them end
    // while it still exists.
    ~WorkerFixtureOn() override
    {
        worker.reset();
        spinTurns(10);
    }

    std::shared_ptr<TypedDefaults> defaultsOfMacA()
    {
        auto made = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
        // Written before the worker is built from these defaults, so it starts out as macA.
        made->set(QString::fromLatin1(CompanionMacWorker::macIDKey), Uuid::text(macA));
        return made;
    }

    std::unique_ptr<CompanionMacWorker> makeWorker(bool persists = true, bool modelReady = false)
    {
        // The availability is read through `this` at each question, so a test can change
        // systemModel after the worker exists.
        return std::make_unique<CompanionMacWorker>(
            persists, modelReady, defaults, [this] { return systemModel; }, clock, monotonic, power, thermal, locale);
    }

    // A downloaded model with its engine, ready and unpaused, reporting to `recorder`.
    void makeReady(CompanionMacWorker& target)
    {
        // Unpausing comes after the model, the engine and readiness, so the worker is not free to
        // work with half of them in place.
        target.setModel(CompanionSummaryModel::downloaded(modelDescriptor()));
        target.setEngine(engine);
        target.setModelReady(true);
        target.setPaused(false);
        target.setDiagnostics(CompanionWorkerDiagnostics{recorder, &Logging::category(QStringLiteral("Companion"))});
    }
    void makeReady() { makeReady(*worker); }

    // `job` of phone D cached with its head and D's control selecting macA; its claim succeeds.
    CompanionJob offer(CompanionJob job)
    {
        // The three belong together: the job, the head that names its request as the bookmark's
        // current one, and the control that selects this Mac.
        CompanionCachedPage page;
        page.jobs = {job};
        page.heads = {headFor(job.bookmarkID, job.requestID)};
        page.control = phoneControl(phoneD);
        store.applyPage(page);
        // The job must have its input, which is copied into the work. Offering the same request
        // again replaces what its claim returns.
        sync.works.insert_or_assign(job.requestID, CompanionWork(claimOf(job), *job.input));
        return job;
    }
    static CompanionClaim claimOf(const CompanionJob& job) { return CompanionClaim{job.requestID, attemptA, 3}; }
    // A queued job of phone D, with D's categories plus "Other", created `age` seconds before T.
    static CompanionJob phoneJob(const QUuid& request = requestA, const QUuid& bookmark = bookmarkA, double age = 60)
    {
        // By default the job is created at T - 60 = 731290040 and expires one lifetime later. An
        // age above the lifetime gives a job that has already expired at T.
        CompanionJob job = jobOf(phoneD, request, bookmark);
        job.input->deviceContext = categoriesOf(phoneD);
        job.createdAt = Date(T - age);
        job.expiresAt = job.createdAt.addingSeconds(CompanionJob::lifetime);
        return job;
    }

    void pass(CompanionWorkerIntake* intake = nullptr) { awaitTask(worker->process(sync, store, intake)); }
    QCoro::Task<void> startPass(CompanionWorkerIntake* intake = nullptr)
    {
        // The pass is already under way when this returns, up to its first real wait. The caller
        // must keep the task and await it before the test ends.
        return worker->process(sync, store, intake);
    }
    Date at(double offset = 0) const { return Date(T + offset); }

    // The order of these members matters: defaults and store need the directory's path, and the
    // worker, built last, refers to the clocks and sources above it.
    ScratchDirectory scratch;
    std::shared_ptr<TypedDefaults> defaults = defaultsOfMacA();
    ManualClock clock{Date(T)};
    // Moves apart from the wall clock: watchdog ticks follow this one, the idle unload and job
    // dates the other, so a test has to advance the one it means.
    ManualMonotonicClock monotonic;
    FakePowerSource power;
    FakeThermalStateSource thermal;
    FixedLocaleProvider locale{Locale::fromIdentifier(QStringLiteral("en_US")), {QStringLiteral("en-US")}};
    SystemModelAvailability systemModel = SystemModelAvailability::available;
    CompanionLocalStore store{scratch.path(), QStringLiteral("_scope")};
    FakeWorkerSync sync;
    std::shared_ptr<HoldableEngine> engine = std::make_shared<HoldableEngine>();
    std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
    std::unique_ptr<CompanionMacWorker> worker = makeWorker();
};

using WorkerFixture = WorkerFixtureOn<>;

}  // namespace pellora::test
