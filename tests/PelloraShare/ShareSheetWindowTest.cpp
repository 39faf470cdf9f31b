/*
 * Drives a share sheet window against a local HTTP server and a scratch home directory, then
 * checks what reached the inbox on disk. The fixture puts the inbox saver into a flow coordinator
 * and the coordinator into the window, with one manual clock shared by them all. Tests click child
 * widgets found by object name, spin until the coordinator or window reaches a state, and read the
 * drafts back through a separate inbox object. A gated persister can sit between coordinator and
 * saver to hold back or fail a save.
 */
#include "PelloraShare/ShareSheetWindow.h"

#include "PelloraShare/ShareToolWiring.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/ShareSupport/HttpSharePageMetadataFetcher.h"
#include "PelloraShareCore/ShareSupport/ShareL10n.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using namespace std::chrono_literals;
using Action = ShareExtensionFinishAction;

// Saves through another persister, optionally held until released or failing first.
class GatedPersister final : public BookmarkDraftPersisting {
public:
    explicit GatedPersister(std::shared_ptr<BookmarkDraftPersisting> inner) : inner_(std::move(inner)) {}
    // Read once when saveAsync starts, so it must be set before the save is triggered. Clearing it
    // later does not free a save that already waits; release() does.
    bool held = false;
    // Counts down by one per failed attempt: with 1, the first save throws and the retry goes
    // through to the inner persister.
    int failures = 0;
    void release() { gate_->complete(); }
    BookmarkDraftSaveOutcome save(const BookmarkDraft& draft) override
    {
        // Throws before inner_ is reached, so a failed attempt leaves nothing in the inbox.
        if (failures > 0) {
            --failures;
            throw SampleError();
        }
        return inner_->save(draft);
    }
    // The stop token is ignored, so a held save goes on only after release(). The draft comes by
    // value because the coroutine must own it across the wait.
    QCoro::Task<BookmarkDraftSaveOutcome> saveAsync(BookmarkDraft draft, std::stop_token) override
    {
        if (held) {
            // This copy lives in the coroutine frame and keeps the Completion alive for as long as
            // the save is suspended on it.
            auto gate = gate_;
            co_await gate->wait();
        }
        co_return save(draft);
    }

private:
    std::shared_ptr<BookmarkDraftPersisting> inner_;
    std::shared_ptr<Completion<void>> gate_ = std::make_shared<Completion<void>>();
};

// Members are destroyed in reverse order of declaration, so the server and scratch directory
// outlive the saver, coordinator and window that work with them.
class ShareSheetWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The provider is process-wide. Fixing it keeps the looked-up texts independent of the
        // machine's language settings.
        setProcessLocaleProvider(
            std::make_shared<FixedLocaleProvider>(Locale::fromIdentifier("en_US"), QStringList{"en"}));
        ASSERT_TRUE(server.listen());
        // Overrides all three base directories in a copy of the system environment. The saver is
        // built from this copy, and the process's own variables stay as they are.
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.file("data"));
        environment.insert("XDG_CONFIG_HOME", home.file("config"));
    }
    void TearDown() override
    {
        // The window was built on a reference to the coordinator, so it has to go first.
        window.reset();
        coordinator.reset();
        // Lets events still queued by the two objects run while the server and scratch directory
        // exist.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        setProcessLocaleProvider(nullptr);
    }

    // Builds the path by hand from the XDG_DATA_HOME value set in SetUp, so the two must change
    // together.
    QString containerDirectory() const { return home.file("data/") + AppGroupConstants::appGroupIdentifier(); }
    QString inboxDirectory() const
    {
        return containerDirectory() + u'/' + QString::fromLatin1(SharedBookmarkInbox::directoryName);
    }
    QString pageURL() const { return QString::fromLatin1(server.url("127.0.0.1", "/article")); }

    // Opens a sheet for the page over the inbox saver (wrapped by `wrap` when given), with the
    // production metadata fetcher, and waits until it is ready.
    using Wrap = std::function<std::shared_ptr<BookmarkDraftPersisting>(std::shared_ptr<InboxBookmarkDraftSaver>)>;
    void open(const Wrap& wrap = {})
    {
        saver = ShareToolWiring::inboxSaver(environment, clock);
        coordinator = std::make_unique<ShareFlowCoordinator>(
            wrap ? wrap(saver) : saver, std::nullopt, std::make_shared<HttpSharePageMetadataFetcher>(), 10s, clock);
        // Only the URL is passed in, which means that any title or snippet the tests see was
        // fetched from the server. The zero dismiss delay keeps a finished sheet from lingering.
        window = std::make_unique<ShareSheetWindow>(
            *coordinator, SharedItemParser::payload(pageURL(), std::nullopt, std::nullopt, std::nullopt, false), clock,
            ShareSheetWindow::Options{.dismissDelay = 0ms});
        window->show();
        window->start();
        // Ready does not mean that the metadata has arrived; tests that need the title wait for it
        // separately.
        ASSERT_TRUE(spinUntil([&] { return coordinator->state().kind() == ShareFlowState::Kind::ready; }));
    }
    // The lambda writes the new persister into the caller's variable while open() runs. That
    // variable is null until then and must outlive the call; afterwards it shares the object the
    // coordinator saves through.
    Wrap gated(std::shared_ptr<GatedPersister>& into)
    {
        return [&into](std::shared_ptr<InboxBookmarkDraftSaver> inner) {
            into = std::make_shared<GatedPersister>(std::move(inner));
            return into;
        };
    }
    // Gives null when no child has both this type and this object name, so the names used here are
    // a contract with the window.
    template <typename T>
    T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // Waits for any finish action and only then compares, so a wrong action fails at once instead
    // of using up the wait. The && keeps an empty optional from being dereferenced.
    bool finishesWith(Action action)
    {
        return spinUntil([&] { return window->finishAction().has_value(); }) && *window->finishAction() == action;
    }
    std::vector<BookmarkDraft> inboxDrafts() const
    {
        return SharedBookmarkInbox(inboxDirectory(), clock).pendingDrafts();
    }

    ScratchDirectory home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ManualClock clock{Date(790000000)};
    // Every path gets the same page. The title is escaped as &amp; in the HTML, so the expected
    // "Page & Title" also shows that entities are decoded.
    HttpsTestServer server{[](const HttpTestRequest&) {
                               return HttpTestResponse::html(
                                   R"(<html><head><meta property="og:title" content="Page &amp; Title">)"
                                   R"(<meta name="description" content="A lead."></head><body>x</body></html>)");
                           },
                           HttpsTestServer::Transport::plain};
    std::shared_ptr<InboxBookmarkDraftSaver> saver;
    std::unique_ptr<ShareFlowCoordinator> coordinator;
    std::unique_ptr<ShareSheetWindow> window;
};

TEST_F(ShareSheetWindowTest, SaveAfterTheMetadataArrivedLeavesOneInboxEntry)
{
    open();
    // Saving earlier could store a draft without the fetched title, which the capture check below
    // relies on.
    ASSERT_TRUE(spinUntil([&] { return coordinator->state().draft()->title == "Page & Title"; }));
    EXPECT_EQ(child<QLabel>("cardTitle")->text(), "Page & Title");
    EXPECT_EQ(child<QLabel>("cardSnippet")->text(), "A lead.");
    EXPECT_EQ(child<QLabel>("cardHeadline")->text(), "127.0.0.1");
    auto* save = child<QPushButton>("saveButton");
    ASSERT_TRUE(save->isVisible());
    save->click();
    clock.advance(1);  // the preparing phase has been shown long enough
    ASSERT_TRUE(finishesWith(Action::complete));
    EXPECT_FALSE(window->isVisible());
    const auto drafts = inboxDrafts();
    ASSERT_EQ(drafts.size(), 1u);
    ASSERT_TRUE(drafts[0].capture);
    EXPECT_EQ(drafts[0].capture->title(), "Page & Title");
    EXPECT_EQ(drafts[0].urlString, pageURL());
}

TEST_F(ShareSheetWindowTest, ClosingBeforeASaveCancelsAndWritesNothing)
{
    open();
    auto* close = child<QPushButton>("closeButton");
    EXPECT_TRUE(close->isEnabled());
    EXPECT_EQ(close->toolTip(), ShareL10n::string("share.chrome.close"));
    close->click();
    // Read without spinning: the cancel must be in place by the time click() returns.
    EXPECT_EQ(window->finishAction(), Action::cancel);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(fileNames(inboxDirectory()).isEmpty());
}

TEST_F(ShareSheetWindowTest, WhileSavingTheWindowCannotBeClosedAndHoldsThePreparingPhase)
{
    std::shared_ptr<GatedPersister> persister;
    open(gated(persister));
    persister->held = true;

    child<QPushButton>("saveButton")->click();
    // The click only starts the save. From here the gate holds it in progress, so the checks below
    // cannot race with its end.
    ASSERT_TRUE(spinUntil([&] { return coordinator->isPersisting(); }));
    auto* close = child<QPushButton>("closeButton");
    EXPECT_FALSE(close->isEnabled());
    EXPECT_EQ(close->toolTip(), ShareL10n::string("share.chrome.closeDisabled"));
    // Tries both ways out, the sheet's own request and the plain widget close; neither may hide
    // the window or set a finish action.
    window->requestClose();
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->finishAction(), std::nullopt);
    EXPECT_EQ(child<QLabel>("statusTitle")->text(), ShareL10n::string("share.status.preparing.title"));

    // Saved at once: preparing stays up until 0.7 s have passed on the clock.
    persister->release();
    // The clock has not moved since the click, so the coordinator is already saved while the card
    // must still show the preparing text.
    ASSERT_TRUE(spinUntil([&] { return coordinator->state().isSaved(); }));
    EXPECT_EQ(child<QLabel>("cardHeadline")->text(), ShareL10n::string("share.card.preparing.headline"));
    EXPECT_EQ(window->finishAction(), std::nullopt);
    clock.advance(0.7);
    // Redraws by hand so that the new clock reading shows at once, without waiting for the window
    // to update itself.
    window->render();
    EXPECT_EQ(child<QLabel>("cardHeadline")->text(), ShareL10n::string("share.card.saved.headline"));
    EXPECT_EQ(child<QLabel>("statusTitle")->text(), ShareL10n::string("share.status.saved.title"));
    EXPECT_TRUE(finishesWith(Action::complete));
    EXPECT_EQ(inboxDrafts().size(), 1u);
}

TEST_F(ShareSheetWindowTest, AFailedSaveOffersRetryWithTheRecoveryTexts)
{
    std::shared_ptr<GatedPersister> persister;
    open(gated(persister));
    persister->failures = 1;
    // The draft needs its title before the failure, since the test checks that the title survives
    // both the failure and the retry.
    ASSERT_TRUE(spinUntil([&] { return coordinator->state().draft()->title == "Page & Title"; }));

    child<QPushButton>("saveButton")->click();
    ASSERT_TRUE(spinUntil([&] { return coordinator->state().kind() == ShareFlowState::Kind::recoverableFailure; }));
    auto* retry = child<QPushButton>("retryButton");
    EXPECT_TRUE(retry->isVisible());
    EXPECT_FALSE(child<QPushButton>("saveButton")->isVisible());
    EXPECT_EQ(retry->text(), ShareL10n::string("share.recovery.retry"));
    EXPECT_EQ(retry->toolTip(), ShareL10n::string("share.recovery.retryHint"));
    EXPECT_EQ(child<QLabel>("recoveryTitle")->text(), ShareL10n::string("share.recovery.title"));
    EXPECT_EQ(child<QLabel>("cardTitle")->text(), "Page & Title");  // the failed draft stays
    EXPECT_TRUE(inboxDrafts().empty());

    // The single planned failure is used up, so this second attempt reaches the inbox saver.
    retry->click();
    clock.advance(1);
    ASSERT_TRUE(finishesWith(Action::complete));
    ASSERT_EQ(inboxDrafts().size(), 1u);
    EXPECT_EQ(inboxDrafts()[0].title, "Page & Title");
}

}  // namespace
}  // namespace pellora::test
