/*
 * Drives quits through the app delegate on a library kept in a store file, and checks the
 * immediate reply, the answer that comes later and the alerts shown. A quit runs the controller's
 * shutdown, which stops the session, saves pending library edits and ends as drained, blocked or
 * durableRestart. A fault injector makes the save fail on demand, and advancing the fixture's
 * monotonic clock brings the shutdown deadline without real waiting. Deferred answers need the
 * event loop, so the tests spin it before reading them.
 */
#include "PelloraMac/Shell/CompanionMacAppDelegate.h"

#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraMac/Shell/AlertPresenter.h"
#include "platform/records/RecordStoreError.h"
#include "tests/fixtures/PelloraMac/CompanionMacControllerFixture.h"

namespace pellora::test {
namespace {

using Reply = CompanionMacAppDelegate::TerminateReply;

// Records the keys of each alert in order instead of showing it, so a test can tell one alert from
// two.
class RecordingAlerts final : public AlertPresenter {
public:
    void present(const QString& titleKey, const QString& hintKey) override { shown.emplace_back(titleKey, hintKey); }
    std::vector<std::pair<QString, QString>> shown;
};

// The library on a store file, so that a later container can read what the quit saved.
class CompanionMacAppDelegateTest : public ControllerFixture {
public:
    CompanionMacAppDelegateTest()
    {
        // Default member initialisers have run by now, so storeFile is set. The order below
        // matters: the context is built on the container, and the repository on that context.
        container = ModelContainer::open(PersistenceController::schema(), ModelConfiguration::file(storeFile));
        context = std::make_unique<ModelContext>(container);
        fileRepository = std::make_shared<SqliteBookmarkRepository>(*context, clock);
    }

    // Puts the file repository into the session's options, so the save made by a shutdown reaches
    // storeFile. It waits for start-up and then for a binding, so that a quit meets a session
    // already at work.
    std::shared_ptr<CompanionMacController> fileBackedController()
    {
        CompanionSession::Options options;
        options.repository = fileRepository;
        auto made = controller(keep(CompanionSession::create(environment, std::move(options))), dependencies());
        started(*made);
        EXPECT_TRUE(spinUntil([&] { return made->session().binding().has_value(); }));
        return made;
    }
    // Asks to quit; the deferred answer lands in `answers`.
    Reply quit()
    {
        return delegate.applicationShouldTerminate([this](bool quits) { answers.push_back(quits); });
    }

    QString storeFile = scratch.path() + QStringLiteral("/library.store");
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;
    std::shared_ptr<SqliteBookmarkRepository> fileRepository;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    // Declared after alerts because members are initialised in declaration order and this one
    // takes the pointer.
    CompanionMacAppDelegate delegate{alerts};
    std::vector<bool> answers;
};

TEST_F(CompanionMacAppDelegateTest, WithoutAControllerTheAppQuitsAtOnce)
{
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    {
        // Created directly, not through the fixture's controller(), which would keep a reference
        // until teardown and so stop the controller from ending with this scope.
        const auto gone = CompanionMacController::create(primary(), nullptr, root, {}, dependencies());
        EXPECT_EQ(CompanionMacController::current(), gone.get());
    }
    spinTurns(20);
    ASSERT_EQ(CompanionMacController::current(), nullptr);
    EXPECT_EQ(quit(), Reply::terminateNow);
    EXPECT_FALSE(delegate.terminating());
}

TEST_F(CompanionMacAppDelegateTest, ABlockedQuitIsShownAndTheNextQuitSavesTheEdit)
{
    const auto made = fileBackedController();
    context->insert(Bookmark::make({.urlString = QStringLiteral("https://example.com/unsaved"),
                                    .title = QStringLiteral("Unsaved edit"),
                                    .createdAt = Date(700000000)}));
    // Throws only at the point before a commit. The inserted bookmark therefore stays an unsaved
    // edit in the context, ready for a later save.
    container->setFaultInjector([](FaultPoint point, const RecordType*) {
        if (point == FaultPoint::saveBeforeCommit)
            throw RecordStoreError(RecordStoreError::Case::sqlite, 13, QStringLiteral("disk full"));
    });

    EXPECT_EQ(quit(), Reply::terminateLater);
    EXPECT_TRUE(delegate.terminating());
    EXPECT_EQ(quit(), Reply::terminateLater);  // deferred: starts nothing
    ASSERT_TRUE(spinUntil([&] { return !answers.empty(); }));
    // Extra turns give the second quit time to deliver an answer of its own; the exact comparison
    // with one false would then fail.
    spinTurns(10);
    EXPECT_EQ(answers, (std::vector<bool>{false}));
    EXPECT_FALSE(delegate.terminating());
    // A blocked quit does not bring the session back to work. Only the delegate's terminating flag
    // is reset, which lets the user ask to quit again.
    EXPECT_TRUE(made->isShuttingDown());
    EXPECT_TRUE(made->session().isStopped());
    ASSERT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(alerts->shown[0].first, "mac.companion.quitBlocked");
    EXPECT_EQ(alerts->shown[0].second, "mac.companion.quitBlockedHint");
    made->start();  // halted for good
    EXPECT_TRUE(made->session().isStopped());

    // With the fault gone, the next quit tries the save again although the session is already
    // stopped.
    container->setFaultInjector({});
    EXPECT_EQ(quit(), Reply::terminateLater);
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1]);
    EXPECT_EQ(alerts->shown.size(), 1);
    EXPECT_EQ(awaitTask(made->shutdown()), CompanionShutdownResult::drained);  // the same attempt's answer

    // A second container on the same path sees only what was committed to the file, so finding the
    // bookmark proves the save and not just the state of the first context.
    const auto reopened = ModelContainer::open(PersistenceController::schema(), ModelConfiguration::file(storeFile));
    ModelContext fresh(reopened);
    const auto stored = fresh.fetch<Bookmark>();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]->title(), "Unsaved edit");
}

TEST_F(CompanionMacAppDelegateTest, AnEngineIgnoringItsStopEndsInADurableRestart)
{
    const auto made = fileBackedController();
    const auto stubborn = std::make_shared<HoldableEngine>();
    // The last argument makes the engine ignore stops, so the shutdown cannot drain until the
    // engine is released.
    auto job = runJob(made->session().worker(), stubborn, true);

    EXPECT_EQ(quit(), Reply::terminateLater);
    // Shows that the quit really waits: without the clock moving, no answer arrives however often
    // the loop turns.
    spinTurns(20);
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(made->isShuttingDown());
    // Moves the clock by exactly the timeout. The quit is then answered with true while the job is
    // still held, and no alert is shown, unlike the blocked case.
    monotonic.advance(CompanionMacController::shutdownTimeout);
    ASSERT_TRUE(spinUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, (std::vector<bool>{true}));
    EXPECT_EQ(awaitTask(made->shutdown()), CompanionShutdownResult::durableRestart);
    EXPECT_TRUE(alerts->shown.empty());

    // The pass was started with the job's own sync and store, so it must be released and awaited
    // before the job is destroyed at the end of the test.
    stubborn->release();
    monotonic.advance(std::chrono::seconds(1));
    awaitTask(std::move(*job->pass));
}

TEST_F(CompanionMacAppDelegateTest, TheQuitCoordinatorsRequestsShareOneAttempt)
{
    const auto made = fileBackedController();
    context->insert(Bookmark::make({.title = QStringLiteral("Unsaved edit"), .createdAt = Date(700000000)}));
    container->setFaultInjector([](FaultPoint point, const RecordType*) {
        if (point == FaultPoint::saveBeforeCommit)
            throw RecordStoreError(RecordStoreError::Case::sqlite, 13, QStringLiteral("disk full"));
    });
    // Through this interface the same call takes no callback and returns a task with the shutdown
    // result.
    CompanionQuitDelegate& seam = delegate;
    auto first = seam.applicationShouldTerminate();
    // Requested before the first is awaited, so both are open together. Both report blocked, yet
    // one alert is shown, which tells that they shared one attempt.
    auto second = seam.applicationShouldTerminate();
    EXPECT_EQ(awaitTask(std::move(first)), CompanionShutdownResult::blocked);
    EXPECT_EQ(awaitTask(std::move(second)), CompanionShutdownResult::blocked);
    EXPECT_EQ(alerts->shown.size(), 1);
    EXPECT_FALSE(delegate.terminating());

    container->setFaultInjector({});
    // Sharing ends with the attempt: a request made after a blocked one starts afresh and can
    // drain.
    EXPECT_EQ(awaitTask(seam.applicationShouldTerminate()), CompanionShutdownResult::drained);
    EXPECT_EQ(alerts->shown.size(), 1);
}

TEST_F(CompanionMacAppDelegateTest, BeginningTheShutdownStopsEveryKindOfWork)
{
    const auto made = controller();
    made->start();  // start-up still preparing
    ASSERT_TRUE(made->startup());
    // A copy of the task handle, so its state can still be read whatever the controller does with
    // its own.
    const CompanionMacController::Task startup = *made->startup();
    made->beginShutdown();
    EXPECT_TRUE(made->isShuttingDown());
    EXPECT_TRUE(made->session().isStopped());
    EXPECT_EQ(made->session().connectionState(), CompanionConnectionState::stopped);
    // Cancelled but not necessarily finished: the task still has to unwind, and draining is what
    // waits for that.
    EXPECT_TRUE(startup.isCancelled());
    awaitTask(made->drainForShutdown());
    EXPECT_TRUE(startup.isFinished());
    EXPECT_FALSE(made->session().loop());

    // Nothing is admitted afterwards.
    made->togglePause();
    made->setAutomatic(true);
    // These checks need no spinning, because an admitted request would have set its task before
    // the call returned.
    EXPECT_FALSE(made->changingSettings());
    made->downloadModel(QStringLiteral("tiny-a"));
    EXPECT_FALSE(made->modelOperation());
}

}  // namespace
}  // namespace pellora::test
