/*
 * Takes the share flow through its states, from loading to ready and saving, then to saved or a
 * recoverable failure, and checks the signals sent on the way. A test calls begin, then commit,
 * then awaits persist; retry leads from a failure back to saving. The persister, fetcher and
 * transport are fakes that can wait on a gate, so a test decides when outside work ends, and the
 * fixture's clocks do not run by themselves. spinUntil and processEvents let pending work reach
 * the coordinator before its state is read.
 */
#include "PelloraShareCore/ShareSupport/ShareFlowCoordinator.h"

#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "ShareLocaleFixture.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/fixtures/PelloraShareCore/ShareTransportFixtures.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>

namespace pellora::test {
namespace {

using Kind = ShareFlowState::Kind;
using namespace std::chrono_literals;

const QString pageURL = QStringLiteral("https://example.com/article");

// A persister that records every draft, answers from a script (created(bookmarkB) by default) and,
// while `held`, waits for release() before it answers, whatever its caller's token says.
class ScriptedPersister final : public BookmarkDraftPersisting {
public:
    std::vector<BookmarkDraft> saved;
    // Used front first, one for each save. An answer may throw instead of returning, which is how
    // a test scripts a failure or a cancellation.
    std::deque<std::function<BookmarkDraftSaveOutcome()>> answers;
    bool held = false;

    // The gate is never replaced, so one release holds for the rest of the fake's life.
    void release() { gate_->complete(); }
    BookmarkDraftSaveOutcome save(const BookmarkDraft& draft) override
    {
        // Recorded before the answer runs, so a save that throws counts too: a failure followed by
        // a successful retry leaves two entries.
        saved.push_back(draft);
        if (answers.empty())
            return BookmarkDraftSaveOutcome::created(bookmarkB);
        // Taken off the queue before it is called, so an answer that throws is still used up and
        // the next save gets the next one.
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer();
    }
    QCoro::Task<BookmarkDraftSaveOutcome> saveAsync(BookmarkDraft draft, std::stop_token) override
    {
        if (held) {
            // The local copy keeps the gate alive for as long as this coroutine waits on it.
            auto gate = gate_;
            co_await gate->wait();
        }
        co_return save(draft);
    }

private:
    std::shared_ptr<Completion<void>> gate_ = std::make_shared<Completion<void>>();
};

// A fetcher that answers `metadata` once released, and records its calls and their tokens.
class HeldFetcher final : public SharePageMetadataFetching {
public:
    // Read only after the gate opens, so a test can set it at any time up to release.
    std::optional<SharePageMetadata> metadata;
    QStringList urls;
    // The token of the latest call, kept so that a test can ask whether the coordinator has
    // requested a stop.
    std::stop_token lastStop;

    void release() { gate_->complete(); }
    QCoro::Task<std::optional<SharePageMetadata>> fetchMetadata(QString url, std::stop_token stop) override
    {
        // Recorded before the wait, so one entry in urls tells a test that the fetch has started
        // and has not yet answered.
        urls.push_back(url);
        lastStop = stop;
        auto gate = gate_;
        co_await gate->wait();  // answers even when stopped, as a late network reply would
        co_return std::optional<SharePageMetadata>(metadata);
    }

private:
    std::shared_ptr<Completion<void>> gate_ = std::make_shared<Completion<void>>();
};

// A share-intake transport that accepts submissions, holding each until released when `held`
// (ignoring its token, as a write already on the wire would).
class HoldingTransport final : public ShareCompanionTransport {
public:
    bool held = false;
    bool fails = false;
    int submissions = 0;
    // Empty until a held submission gets past its gate, then whether its token was stopped by that
    // time. That it has a value at all also tells a test that the submission has resumed.
    std::optional<bool> stoppedWhenReleased;

    void release() { gate_->complete(); }
    QCoro::Task<QString> accountScope(std::stop_token) override { co_return QString(scopeA); }
    QCoro::Task<ShareCompanionSubmission> submit(ShareCompanionIntake, Authorization, std::stop_token stop) override
    {
        // Counted on entry, before the gate and before any failure, so this is the number of
        // attempts.
        ++submissions;
        if (held) {
            auto gate = gate_;
            co_await gate->wait();
            stoppedWhenReleased = stop.stop_requested();
        }
        if (fails)
            throw ShareCompanionTransportFailure(ShareCompanionTransportFailure::Case::temporarilyUnavailable);
        co_return ShareCompanionSubmission::accepted();
    }
    QCoro::Task<ShareCompanionChangePage> fetchChanges(std::optional<QByteArray>, std::stop_token) override
    {
        co_return ShareCompanionChangePage{};
    }
    QCoro::Task<void> retire(ShareCompanionTerminal, std::stop_token) override { co_return; }
    QCoro::Task<void> publishCapability(ShareCompanionCapability, std::stop_token) override { co_return; }
    QCoro::Task<std::optional<ShareCompanionCapability>> capability(QUuid, std::stop_token) override
    {
        co_return std::nullopt;
    }

private:
    std::shared_ptr<Completion<void>> gate_ = std::make_shared<Completion<void>>();
};

// A wall clock whose readings wait while it is closed: holds the preparation on its worker thread.
class GatedClock final : public Clock {
public:
    void close()
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open()
    {
        {
            // The inner scope frees the mutex before the notification, so a woken reader does not
            // run straight into a lock that is still held.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    Date now() const override
    {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting and after each wake-up: an open clock answers at
        // once, and a spurious wake-up does not let a reading through.
        changed_.wait(lock, [this] { return open_; });
        return Date(sharedAt);
    }

private:
    // Mutable because now() is const but still has to lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = true;
};

class ShareFlowCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ShareCompanionSettings settings;
        settings.accountScope = scopeA;
        settings.automaticEnabled = true;
        // The start lies 20 before sharedAt and the fixture's clock stands 100 after it, so
        // anything shared at sharedAt falls after the start and before the present.
        settings.automaticSince = Date(sharedAt - 20);
        settings.controlRevision = 5;
        settings.selectedMacID = macM;
        settings.pairingApproved = true;
        settings.selectedMacSupportsIntake = true;
        store.saveSettings(settings);
    }

    // Without its flag, the sender or the fetcher is left out altogether, so a test that needs
    // neither sees only the preparation and the save.
    std::unique_ptr<ShareFlowCoordinator> makeCoordinator(bool withSender = false, bool withFetcher = false)
    {
        std::optional<ShareCompanionSender> sender;
        if (withSender)
            sender = ShareCompanionSender{store, transport, scopeA, &clock};
        auto coordinator = std::make_unique<ShareFlowCoordinator>(persister, sender, withFetcher ? fetcher : nullptr,
                                                                  timeout, clock, monotonic);
        // All the signals go into one list, so a test can check their order across signals and not
        // just their number. The braced list needs a single element type, so a signal with another
        // signature would not fit in it. The lambda captures the fixture, which must therefore
        // outlive the coordinator; the test bodies see to that by holding it in a local.
        for (auto [signal, name] :
             {std::pair{&ShareFlowCoordinator::stateChanged, "state"},
              std::pair{&ShareFlowCoordinator::isCommittingChanged, "isCommitting"},
              std::pair{&ShareFlowCoordinator::isPersistingChanged, "isPersisting"},
              std::pair{&ShareFlowCoordinator::companionSendStatusChanged, "companionSendStatus"},
              std::pair{&ShareFlowCoordinator::isSendingCompanionRequestChanged, "isSendingCompanionRequest"}})
            QObject::connect(coordinator.get(), signal, [this, name = QString::fromLatin1(name)] { signals_ << name; });
        return coordinator;
    }
    static SharedItemPayload payload(const QString& url = pageURL)
    {
        return SharedItemParser::payload(url, std::nullopt, std::nullopt, std::nullopt, false);
    }
    // Begun, ready, with the signals so far forgotten.
    std::unique_ptr<ShareFlowCoordinator> readyCoordinator(bool withSender = false)
    {
        auto coordinator = makeCoordinator(withSender);
        awaitTask(coordinator->begin(payload(), {}));
        EXPECT_EQ(coordinator->state().kind(), Kind::ready);
        signals_.clear();
        return coordinator;
    }
    void save(ShareFlowCoordinator& coordinator, std::stop_token stop = {})
    {
        // commit has to come first: persist does nothing while the state is still ready.
        coordinator.commit();
        awaitTask(coordinator.persist(stop));
    }

    FixedShareLocale english;
    ScratchDirectory scratch;
    ManualClock clock{Date(sharedAt + 100)};
    ManualMonotonicClock monotonic;
    // Measured on the manual monotonic clock, so no test really waits five seconds.
    const std::chrono::nanoseconds timeout = 5s;
    // Takes its path from scratch, so it must be declared after it.
    SharedCompanionStore store{scratch.file(QStringLiteral("store"))};
    std::shared_ptr<ScriptedPersister> persister = std::make_shared<ScriptedPersister>();
    std::shared_ptr<HeldFetcher> fetcher = std::make_shared<HeldFetcher>();
    std::shared_ptr<HoldingTransport> transport = std::make_shared<HoldingTransport>();
    QStringList signals_;
};

TEST_F(ShareFlowCoordinatorTest, BeginPreparesOnceAndMergesTheFetchedMetadata)
{
    auto coordinator = makeCoordinator(false, true);
    EXPECT_EQ(coordinator->state(), ShareFlowState::loading());
    EXPECT_FALSE(coordinator->state().isSaved());
    // This finishes although the fetcher is still held: the draft becomes ready without waiting
    // for the page's metadata.
    awaitTask(coordinator->begin(payload(), {}));
    ASSERT_EQ(coordinator->state().kind(), Kind::ready);
    const BookmarkDraft prepared = *coordinator->state().draft();
    EXPECT_EQ(prepared.urlString, pageURL);
    EXPECT_EQ(prepared.title, "example.com");
    EXPECT_EQ(prepared.createdAt, clock.now());

    // A second begin is ignored even with another URL. The draft stays as it was, and the fetcher
    // is asked only for the first page.
    awaitTask(coordinator->begin(payload(QStringLiteral("https://other.example/")), {}));
    EXPECT_EQ(*coordinator->state().draft(), prepared);
    ASSERT_TRUE(spinUntil([&] { return fetcher->urls.size() == 1; }));
    EXPECT_EQ(fetcher->urls, QStringList{pageURL});

    fetcher->metadata = SharePageMetadata{.title = QStringLiteral("Fetched title")};
    // Cleared just before the release, so whatever is in the list afterwards comes from the merge.
    signals_.clear();
    fetcher->release();
    ASSERT_TRUE(spinUntil([&] { return !signals_.isEmpty(); }));
    EXPECT_EQ(signals_, QStringList{"state"});
    EXPECT_EQ(coordinator->state().draft()->title, "Fetched title");
    // The merge changes the existing draft and keeps its id, so it is still the same bookmark.
    EXPECT_EQ(coordinator->state().draft()->id, prepared.id);
}

TEST_F(ShareFlowCoordinatorTest, MetadataThatChangesNothingIsNotAnnounced)
{
    auto coordinator = makeCoordinator(false, true);
    SharedPageCapture capture(pageURL, std::nullopt, std::nullopt, QStringLiteral("Lead"), std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, {});
    awaitTask(coordinator->begin(SharedItemParser::payload(pageURL, std::nullopt, std::nullopt, capture, true), {}));
    ASSERT_TRUE(spinUntil([&] { return fetcher->urls.size() == 1; }));
    const ShareFlowState before = coordinator->state();
    // The shared page already brought "Lead" with it, so the merged draft equals the old one and
    // no signal is due.
    fetcher->metadata = SharePageMetadata{.pageDescription = QStringLiteral("Lead")};
    signals_.clear();
    fetcher->release();
    // The absence of a signal cannot be waited for, so the event loop is turned a fixed number of
    // times to give a late result its chance to arrive.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(signals_.isEmpty());
    EXPECT_EQ(coordinator->state(), before);
}

TEST_F(ShareFlowCoordinatorTest, MetadataArrivingAfterCommitIsIgnored)
{
    auto coordinator = makeCoordinator(false, true);
    awaitTask(coordinator->begin(payload(), {}));
    ASSERT_TRUE(spinUntil([&] { return fetcher->urls.size() == 1; }));
    const BookmarkDraft prepared = *coordinator->state().draft();
    coordinator->commit();
    // commit asks the fetch to stop, but this fetcher answers anyway. The coordinator therefore
    // cannot rely on the token alone and has to drop the late answer itself.
    EXPECT_TRUE(fetcher->lastStop.stop_requested());
    EXPECT_EQ(coordinator->state(), ShareFlowState::saving(prepared));
    fetcher->metadata = SharePageMetadata{.title = QStringLiteral("Late")};
    fetcher->release();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(coordinator->state(), ShareFlowState::saving(prepared));
    awaitTask(coordinator->persist({}));
    ASSERT_EQ(persister->saved.size(), 1u);
    // The host fallback is what gets saved, not "Late".
    EXPECT_EQ(persister->saved[0].title, "example.com");
}

TEST_F(ShareFlowCoordinatorTest, ABeginStoppedBeforeItStartsLeavesNoTraceOneStoppedDuringPreparationStaysLoading)
{
    auto coordinator = makeCoordinator();
    std::stop_source early;
    early.request_stop();
    awaitTask(coordinator->begin(payload(), early.get_token()));
    EXPECT_EQ(coordinator->state(), ShareFlowState::loading());
    // The stopped call did not use up the single begin, so a fresh one still reaches ready.
    awaitTask(coordinator->begin(payload(), {}));
    EXPECT_EQ(coordinator->state().kind(), Kind::ready);

    // Declared before the coordinator that reads it, so it is destroyed after it.
    GatedClock gated;
    auto stuck = std::make_unique<ShareFlowCoordinator>(persister, std::nullopt, nullptr, timeout, gated, monotonic);
    std::stop_source during;
    gated.close();
    // Not awaited yet: the preparation waits at the closed clock, so the stop below falls in the
    // middle of it.
    auto beginning = stuck->begin(payload(), during.get_token());
    during.request_stop();
    gated.open();
    awaitTask(std::move(beginning));
    // The interrupted begin had already got under way and so used up the one allowed. This call
    // has a fresh token but changes nothing.
    awaitTask(stuck->begin(payload(), {}));
    EXPECT_EQ(stuck->state(), ShareFlowState::loading());
}

TEST_F(ShareFlowCoordinatorTest, OperationsOutsideTheirStatesChangeNothing)
{
    auto coordinator = makeCoordinator();
    coordinator->commit();
    coordinator->retry();
    awaitTask(coordinator->persist({}));
    EXPECT_EQ(coordinator->state(), ShareFlowState::loading());
    EXPECT_TRUE(signals_.isEmpty());

    auto ready = readyCoordinator();
    ready->retry();
    awaitTask(ready->persist({}));  // before commit
    EXPECT_EQ(ready->state().kind(), Kind::ready);
    EXPECT_TRUE(persister->saved.empty());
    EXPECT_TRUE(signals_.isEmpty());

    // Two overlapping persists save once.
    persister->held = true;
    ready->commit();
    ready->commit();
    auto first = ready->persist({});
    auto second = ready->persist({});
    // Awaited while the first persist is still held. It must end without waiting for the first, or
    // the test would hang here before reaching release.
    awaitTask(std::move(second));
    persister->release();
    awaitTask(std::move(first));
    EXPECT_EQ(persister->saved.size(), 1u);
    EXPECT_EQ(ready->state(), ShareFlowState::saved(ShareSaveOutcome::created));
    // Saved is final: neither commit nor retry leads out of it.
    ready->commit();
    ready->retry();
    EXPECT_EQ(ready->state(), ShareFlowState::saved(ShareSaveOutcome::created));
}

TEST_F(ShareFlowCoordinatorTest, AFailedSaveKeepsTheDraftForARetry)
{
    auto coordinator = readyCoordinator();
    const BookmarkDraft draft = *coordinator->state().draft();
    persister->answers.push_back([]() -> BookmarkDraftSaveOutcome { throw SampleError(); });
    save(*coordinator);
    ASSERT_EQ(coordinator->state().kind(), Kind::recoverableFailure);
    EXPECT_EQ(*coordinator->state().draft(), draft);
    EXPECT_FALSE(coordinator->state().message().isEmpty());
    EXPECT_EQ(coordinator->recoveryPresentation(), ShareFlowRecoveryPresentation::standard());
    EXPECT_FALSE(coordinator->isCommitting());
    EXPECT_FALSE(coordinator->isPersisting());
    // commit gives the first two, and persist the rest. The failed state is announced before the
    // two flags report their end, isPersisting ahead of isCommitting.
    EXPECT_EQ(signals_,
              QStringList({"isCommitting", "state", "isPersisting", "state", "isPersisting", "isCommitting"}));

    coordinator->commit();  // not in ready
    EXPECT_EQ(coordinator->state().kind(), Kind::recoverableFailure);
    // retry only moves the state back to saving; the save itself needs another call to persist.
    coordinator->retry();
    EXPECT_EQ(coordinator->state(), ShareFlowState::saving(draft));
    EXPECT_TRUE(coordinator->isCommitting());
    EXPECT_EQ(coordinator->recoveryPresentation(), std::nullopt);
    awaitTask(coordinator->persist({}));
    EXPECT_EQ(coordinator->state(), ShareFlowState::saved(ShareSaveOutcome::created));
    ASSERT_EQ(persister->saved.size(), 2u);
    // Both attempts carry an equal draft, its id included, so the retry does not turn into a
    // second bookmark.
    EXPECT_EQ(persister->saved[0], draft);
    EXPECT_EQ(persister->saved[1], draft);
}

TEST_F(ShareFlowCoordinatorTest, CancelledSavesReturnToLoading)
{
    const struct {
        const char* name;
        bool stopBefore;
        bool stopDuringSave;
        bool saverCancels;
        // How many drafts reach the persister. A stop before persist keeps the draft from it,
        // hence 0. In the other cases it is called, hence 1, and the flow returns to loading even
        // where that save succeeded.
        std::size_t savesMade;
    } cases[] = {
        {.name = "stopped before the save",
         .stopBefore = true,
         .stopDuringSave = false,
         .saverCancels = false,
         .savesMade = 0},
        {.name = "stopped while the saver ran, which saved",
         .stopBefore = false,
         .stopDuringSave = true,
         .saverCancels = false,
         .savesMade = 1},
        {.name = "the saver's own cancellation",
         .stopBefore = false,
         .stopDuringSave = false,
         .saverCancels = true,
         .savesMade = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one persister, so what an earlier case left in it would upset the count
        // of this one.
        persister->saved.clear();
        persister->answers.clear();
        if (c.saverCancels)
            persister->answers.push_back([]() -> BookmarkDraftSaveOutcome { throw CancellationError(); });
        auto coordinator = readyCoordinator();
        std::stop_source stop;
        if (c.stopBefore)
            stop.request_stop();
        coordinator->commit();
        if (c.stopDuringSave) {
            persister->held = true;
            auto persisting = coordinator->persist(stop.get_token());
            // persist is already waiting at the gate here, so the stop arrives in mid-save. The
            // persister ignores the token and saves once released.
            stop.request_stop();
            persister->release();
            awaitTask(std::move(persisting));
            persister->held = false;
        } else {
            awaitTask(coordinator->persist(stop.get_token()));
        }
        EXPECT_EQ(coordinator->state(), ShareFlowState::loading());
        EXPECT_EQ(persister->saved.size(), c.savesMade);
        EXPECT_FALSE(coordinator->isCommitting());
        EXPECT_FALSE(coordinator->isPersisting());
        // Only the end of the list is compared. The flags go down in the same order as after a
        // failed save.
        EXPECT_EQ(signals_.mid(signals_.size() - 2), QStringList({"isPersisting", "isCommitting"}));
    }
}

TEST_F(ShareFlowCoordinatorTest, WithoutASenderASavedFlowCanFinishAtOnce)
{
    for (const auto& [answer, outcome] :
         {std::pair{BookmarkDraftSaveOutcome::created(bookmarkB), ShareSaveOutcome::created},
          std::pair{BookmarkDraftSaveOutcome::returnedToUnread(bookmarkB), ShareSaveOutcome::returnedToUnread}}) {
        persister->answers.push_back([answer = answer] { return answer; });
        auto coordinator = readyCoordinator();
        EXPECT_FALSE(coordinator->canFinish());
        save(*coordinator);
        EXPECT_EQ(coordinator->state(), ShareFlowState::saved(outcome));
        EXPECT_TRUE(coordinator->state().isSaved());
        // With no sender there is nothing left to wait for, so the flow may finish as soon as
        // persist has ended.
        EXPECT_TRUE(coordinator->canFinish());
        EXPECT_EQ(coordinator->companionProgress(), std::nullopt);
        EXPECT_EQ(coordinator->recoveryPresentation(), std::nullopt);
    }
}

TEST_F(ShareFlowCoordinatorTest, NothingToSendStartsNoAttempt)
{
    // No intake: no status, no progress.
    auto none = readyCoordinator(true);
    save(*none);
    EXPECT_EQ(none->companionSendStatus(), std::nullopt);
    EXPECT_TRUE(none->canFinish());

    // Already sent: progress reads sent at once.
    store.enqueue(intakeOf(intakeNumber(1)));
    // Sent by a separate sender before the flow begins. The persister answers bookmarkB by
    // default, the same id as here, so the new flow finds this intake already sent and the count
    // of submissions stays at 1.
    awaitTask(ShareCompanionSender{store, transport, scopeA, &clock}.sendPending(bookmarkB, {}));
    ASSERT_EQ(transport->submissions, 1);
    auto sent = readyCoordinator(true);
    save(*sent);
    EXPECT_EQ(sent->companionProgress(), ShareCompanionProgress::sent);
    EXPECT_FALSE(sent->isSendingCompanionRequest());
    EXPECT_TRUE(sent->canFinish());
    EXPECT_EQ(transport->submissions, 1);
}

TEST_F(ShareFlowCoordinatorTest, AnUnreadableStatusReadsAsNone)
{
    store.enqueue(intakeOf(intakeNumber(1)));  // pending, were it readable
    auto coordinator = readyCoordinator(true);
    // The store's directory turns into a file: every read fails.
    const QString directory = scratch.file(QStringLiteral("store"));
    // Broken only after the coordinator is ready, so it is the status read after the save that
    // fails. The save does not depend on this directory, because its persister is a fake.
    FileSystem::remove(directory);
    FileSystem::writeAtomically(directory, "x");
    save(*coordinator);
    EXPECT_EQ(coordinator->companionSendStatus(), std::nullopt);
    EXPECT_FALSE(coordinator->isSendingCompanionRequest());
    EXPECT_TRUE(coordinator->canFinish());
    EXPECT_EQ(transport->submissions, 0);
}

TEST_F(ShareFlowCoordinatorTest, APendingIntakeIsSentOnceAndTheStatusReadAfterwardsIsShown)
{
    store.enqueue(intakeOf(intakeNumber(1)));
    // First the transport fails (the intake stays pending), then the next share's attempt sends it.
    for (const auto& [fails, progress] :
         {std::pair{true, ShareCompanionProgress::waitingToRetry}, std::pair{false, ShareCompanionProgress::sent}}) {
        SCOPED_TRACE(fails ? "failing transport" : "accepting transport");
        transport->fails = fails;
        // Set back for each round, so the expected 1 below counts this attempt alone.
        transport->submissions = 0;
        auto coordinator = readyCoordinator(true);
        save(*coordinator);
        // persist returns while the send is still under way, so the flow is saved but may not
        // finish yet.
        EXPECT_EQ(coordinator->companionProgress(), ShareCompanionProgress::sending);
        EXPECT_FALSE(coordinator->canFinish());
        ASSERT_TRUE(spinUntil([&] { return !coordinator->isSendingCompanionRequest(); }));
        EXPECT_EQ(coordinator->companionProgress(), progress);  // a failure is not reported as such
        EXPECT_TRUE(coordinator->canFinish());
        EXPECT_EQ(transport->submissions, 1);
        // The finished send cancelled its time-out.
        ASSERT_TRUE(spinUntil([&] { return monotonic.sleeperCount() == 0; }));
    }
}

TEST_F(ShareFlowCoordinatorTest, ASendOutlivingItsTimeOutIsCancelledAndItsLateEndChangesNothing)
{
    store.enqueue(intakeOf(intakeNumber(1)));
    transport->held = true;
    auto coordinator = readyCoordinator(true);
    save(*coordinator);
    EXPECT_EQ(coordinator->companionProgress(), ShareCompanionProgress::sending);
    // Both have to be in place before the clock moves: the submission at its gate, and the
    // time-out asleep on the clock. Advancing earlier could pass the time-out by before it started
    // to wait.
    ASSERT_TRUE(spinUntil([&] { return transport->submissions == 1 && monotonic.sleeperCount() == 1; }));
    // One nanosecond short of the five seconds, the send must still be running.
    monotonic.advance(timeout - 1ns);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(coordinator->isSendingCompanionRequest());

    // Brings the total to exactly five seconds, which is enough: the limit itself already counts
    // as timed out.
    monotonic.advance(1ns);
    ASSERT_TRUE(spinUntil([&] { return !coordinator->isSendingCompanionRequest(); }));
    // The intake was not accepted in time, so it reads as waiting for another try and not as an
    // error, and the user may leave.
    EXPECT_EQ(coordinator->companionProgress(), ShareCompanionProgress::waitingToRetry);
    EXPECT_TRUE(coordinator->canFinish());

    signals_.clear();
    transport->release();
    ASSERT_TRUE(spinUntil([&] { return transport->stoppedWhenReleased.has_value(); }));
    // The time-out asked the submission to stop, but the held transport goes on and accepts it
    // late. The progress already shown must not change because of that.
    EXPECT_TRUE(*transport->stoppedWhenReleased);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(signals_.isEmpty());
    EXPECT_EQ(coordinator->companionProgress(), ShareCompanionProgress::waitingToRetry);
}

TEST_F(ShareFlowCoordinatorTest, WorkThatEndsAfterTheCoordinatorIsGoneHasNoEffect)
{
    auto coordinator = makeCoordinator(false, true);
    awaitTask(coordinator->begin(payload(), {}));
    ASSERT_TRUE(spinUntil([&] { return fetcher->urls.size() == 1; }));
    persister->held = true;
    coordinator->commit();
    auto persisting = coordinator->persist({});
    // Destroyed while the persist and the fetch are both held, so each resumes without a
    // coordinator and must not touch it.
    coordinator.reset();
    persister->release();
    awaitTask(std::move(persisting));
    fetcher->metadata = SharePageMetadata{.title = QStringLiteral("x")};
    fetcher->release();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // The save was already under way and still reaches the persister: losing the coordinator does
    // not lose the bookmark.
    EXPECT_EQ(persister->saved.size(), 1u);
}

}  // namespace
}  // namespace pellora::test
