/*
 * Exercises the controller that ties a companion session to the login item, the stored model
 * choice, the model installers and the inbox import. Most tests build it through the fixture's
 * controller(), so the stored choice, the importer and the login state have to be arranged before
 * controller() or start() reads them. start() imports and asks for the login state before it
 * returns, while preparing ends later on the event loop, which is why some tests spin or use
 * started(). The session is shared with the controller, so tests change its state directly and
 * then read what the controller derives from it.
 */
#include "tests/fixtures/PelloraMac/CompanionMacControllerFixture.h"

#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/system/XdgAutostartLoginItem.h"

namespace pellora::test {
namespace {

using Status = CompanionModelInstaller::Status;

// Each call takes a fresh random id, so two drafts in one test are two separate inbox entries; the
// date is fixed and plays no part in the checks.
BookmarkDraft inboxDraft(const QString& url)
{
    BookmarkDraft draft;
    draft.id = Uuid::random();
    draft.urlString = url;
    draft.title = QStringLiteral("Shared");
    draft.createdAt = Date(790000000);
    return draft;
}

class CompanionMacControllerTest : public ControllerFixture {
public:
    // Keeps the inbox in inbox_ as well as in the importer, so a test can enqueue into the very
    // object the import reads. The result has to be assigned to `importer` before controller() is
    // called.
    std::shared_ptr<SharedBookmarkInboxImporter> makeImporter(std::shared_ptr<BookmarkRepository> into)
    {
        auto inbox = std::make_shared<SharedBookmarkInbox>(scratch.path() + QStringLiteral("/inbox"), clock);
        inbox_ = inbox;
        return std::make_shared<SharedBookmarkInboxImporter>(inbox, std::move(into), std::nullopt, clock);
    }
    std::shared_ptr<const SharedBookmarkInbox> inbox_;
};

TEST_F(CompanionMacControllerTest, StartReadsTheLoginItemStartsTheSessionAndImportsOnce)
{
    importer = makeImporter(repository);
    inbox_->enqueue(inboxDraft(QStringLiteral("https://example.com/shared")));
    loginItem->setStatus(LoginItem::Status::enabled);
    const auto made = controller();
    EXPECT_TRUE(made->preparing());
    EXPECT_FALSE(made->started());

    made->start();
    EXPECT_TRUE(made->started());
    EXPECT_TRUE(made->loginEnabled());
    EXPECT_FALSE(made->loginNeedsApproval());
    EXPECT_TRUE(made->session().loop());
    EXPECT_TRUE(made->startup());
    // No event loop turn has run since start(), so the import is finished by the time start()
    // returns.
    EXPECT_EQ(repository->fetchBookmarks().size(), 1);

    // A draft waiting in the inbox makes a repeated import visible: had the second start() run
    // one, the count below would be 2.
    inbox_->enqueue(inboxDraft(QStringLiteral("https://example.com/later")));
    const int queries = loginItem->statusQueries;
    made->start();  // a second start changes nothing
    EXPECT_EQ(loginItem->statusQueries, queries);
    EXPECT_EQ(repository->fetchBookmarks().size(), 1);

    // Preparing goes on after start() and needs the event loop, so the worker's model and engine
    // are read once it has ended.
    ASSERT_TRUE(spinUntil([&] { return !made->preparing(); }));
    EXPECT_EQ(made->session().worker().model(), CompanionSummaryModel::foundationModels());
    EXPECT_EQ(made->session().worker().engine(), systemEngine);
}

TEST_F(CompanionMacControllerTest, AThrowingImportChangesNothingElse)
{
    // Works on the library's own context but saves through library.save(), so failSaves below
    // makes the import fail at its save.
    auto failing = std::make_shared<SqliteBookmarkRepository>(
        library.context, library.clock,
        SqliteBookmarkRepository::Dependencies{.saveModelContext = library.save(), .activityCalendar = {}});
    importer = makeImporter(failing);
    inbox_->enqueue(inboxDraft(QStringLiteral("https://example.com/shared")));
    library.failSaves = true;
    const auto made = controller();
    made->start();
    // The import has already run inside start(), so the switch can go back before the repository
    // is read.
    library.failSaves = false;
    EXPECT_TRUE(made->started());
    EXPECT_TRUE(made->session().loop());
    EXPECT_TRUE(made->startup());
    EXPECT_TRUE(repository->fetchBookmarks().isEmpty());
    EXPECT_EQ(QDir(inbox_->directoryURL()).entryList(QDir::Files).size(), 1);  // kept for the next import
}

TEST_F(CompanionMacControllerTest, APreviewTouchesNoSystemService)
{
    CompanionSession::Options options;
    options.repository = repository;
    options.isPreview = true;
    const auto session = keep(CompanionSession::create(environment, std::move(options)));
    const QString key = QString::fromLatin1(CompanionMacController::modelIDKey);
    // A stored choice other than the default, so that both reading it and overwriting it would
    // show: the preview has to select foundation-models and leave tiny-b in the defaults.
    defaults->set(key, QStringLiteral("tiny-b"));
    // Without a given root a preview gets a folder of its own outside application support, so its
    // model files cannot mix with the real ones.
    const auto rooted = CompanionMacController::create(session, importer, std::nullopt, {}, dependencies());
    EXPECT_TRUE(rooted->installationRoot().contains(QStringLiteral("/CompanionUIPreview-")));
    EXPECT_FALSE(rooted->installationRoot().startsWith(paths.applicationSupport()));
    auto made = controller(session, dependencies());

    EXPECT_FALSE(made->preparing());
    EXPECT_TRUE(made->isModelReady());
    EXPECT_EQ(made->selectedModelID(), "foundation-models");  // the stored choice is not read
    made->start();
    EXPECT_TRUE(made->started());
    EXPECT_FALSE(made->startup());
    EXPECT_FALSE(session->loop());
    EXPECT_EQ(loginItem->statusQueries, 0);
    // The switch moves in the controller alone: loginEnabled() turns true while the login item
    // sees no registration.
    made->setLoginItemEnabled(true);
    EXPECT_TRUE(made->loginEnabled());
    EXPECT_EQ(loginItem->registrations, 0);
    install(models[0]);
    // In a preview the selection takes effect at once, with no model operation and nothing written
    // to the defaults.
    made->selectModel(QStringLiteral("tiny-a"));
    EXPECT_EQ(made->selectedModelID(), "tiny-a");
    EXPECT_FALSE(made->modelOperation());
    EXPECT_EQ(defaults->stringValue(key), "tiny-b");
    made->downloadModel(QStringLiteral("tiny-b"));
    EXPECT_FALSE(made->modelOperation());
    EXPECT_EQ(modelRequests(), 0);
    made->sharedSession()->halt();
}

TEST_F(CompanionMacControllerTest, TheStoredChoiceResolvesThroughTheCatalogAndStaysAsStored)
{
    // The last case is an id the catalog does not know. The selection falls back to
    // foundation-models, yet the stored text is left alone, so the choice would count again with a
    // catalog that has the model.
    const struct {
        std::optional<QString> stored;
        QString selected;
    } cases[] = {
        {std::nullopt, "foundation-models"},
        {QStringLiteral("tiny-b"), "tiny-b"},
        {QStringLiteral("foundation-models"), "foundation-models"},
        {QStringLiteral("dropped-model"), "foundation-models"},
    };
    const QString key = QString::fromLatin1(CompanionMacController::modelIDKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("none").toStdString());
        if (c.stored)
            defaults->set(key, *c.stored);
        else
            defaults->remove(key);
        // The choice is read while the controller is built, so the defaults are set first and each
        // case needs a new controller.
        const auto made = controller();
        EXPECT_EQ(made->selectedModelID(), c.selected);
        EXPECT_EQ(defaults->stringValue(key), c.stored);
        EXPECT_EQ(made->installers().size(), 2);
        // current() names the controller made last, also after earlier passes of the loop have
        // made theirs.
        EXPECT_EQ(CompanionMacController::current(), made.get());
    }
}

TEST_F(CompanionMacControllerTest, TheFallbackCatalogLeavesOnlyTheSystemModel)
{
    const auto made = CompanionMacController::create(primary(), nullptr, std::nullopt, {}, dependencies(true));
    EXPECT_TRUE(made->usesFallbackCatalog());
    EXPECT_EQ(made->installationRoot(), paths.applicationSupport() + "/Companion/Models");
    // The fallback catalog is not empty: it holds one unverified placeholder whose id is also the
    // default id, so looking up the default still finds an entry. The placeholder has an installer
    // but does not count as installed, hence installedModels() stays empty.
    ASSERT_EQ(made->catalog().models().size(), 1);
    const CompanionModelDescriptor& placeholder = made->catalog().models().front();
    EXPECT_EQ(placeholder.id, "unavailable");
    EXPECT_EQ(placeholder.displayName, "Unavailable");
    EXPECT_EQ(placeholder.repository, "mlx-community/unavailable");
    EXPECT_EQ(placeholder.revision, QString(40, QLatin1Char('0')));
    EXPECT_FALSE(placeholder.isVerified);
    EXPECT_EQ(placeholder.totalBytes(), 1);
    EXPECT_EQ(made->catalog().defaultModelID(), "unavailable");
    EXPECT_TRUE(made->installedModels().empty());
    EXPECT_EQ(made->installers().count("unavailable"), 1);
    made->sharedSession()->halt();
}

TEST_F(CompanionMacControllerTest, PairingIsOfferedOnlyWhenEverythingHolds)
{
    using Change = std::function<void(CompanionMacController&, CompanionSession&)>;
    // Each case starts from a state in which pairing is offered and changes one thing; the first
    // changes nothing and so proves the starting state itself.
    const struct {
        const char* name;
        Change change;
        bool offered;
    } cases[] = {
        {"ready and connected", [](CompanionMacController&, CompanionSession&) {}, true},
        {"busy with a model operation",
         [this](CompanionMacController& made, CompanionSession&) {
             // The model is installed first so that selecting it begins an operation, which keeps
             // the controller busy at the check.
             install(models[0]);
             made.selectModel(QStringLiteral("tiny-a"));
         },
         false},
        {"no ready model", [](CompanionMacController&, CompanionSession& s) { s.worker().setModelReady(false); },
         false},
        {"stopped", [](CompanionMacController&, CompanionSession& s) { s.halt(); }, false},
        {"account unavailable",
         [](CompanionMacController&, CompanionSession& s) {
             s.setConnectionState(CompanionConnectionState::accountUnavailable);
         },
         false},
        {"checking",
         [](CompanionMacController&, CompanionSession& s) { s.setConnectionState(CompanionConnectionState::checking); },
         false},
        {"a queued Mac selection",
         [](CompanionMacController&, CompanionSession& s) {
             s.setPending({CompanionOutboxEntry{Uuid::random(), CompanionCommand::SelectMac{macA, 3}}});
         },
         false},
        {"disconnecting", [](CompanionMacController&, CompanionSession& s) { s.setIsDisconnectingMac(true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = controller();
        // A controller counts as busy until its preparing has ended, so the start has to finish
        // before the offer can appear. Readiness is then set by hand, because the fixture's system
        // model is unavailable.
        started(*made);
        CompanionSession& session = made->session();
        session.worker().setModelReady(true);
        session.setConnectionState(CompanionConnectionState::connected);
        c.change(*made, session);
        EXPECT_EQ(made->canOfferPairing(), c.offered);
        // For the stopped case this is a second halt, so halt() has to bear being repeated.
        session.halt();
        // A few turns let the halted session wind down before the next case builds its own.
        spinTurns(10);
    }

    const auto unstarted = controller();  // still preparing: busy
    unstarted->session().worker().setModelReady(true);
    unstarted->session().setConnectionState(CompanionConnectionState::connected);
    EXPECT_TRUE(unstarted->isModelBusy());
    EXPECT_FALSE(unstarted->canOfferPairing());
}

TEST_F(CompanionMacControllerTest, TheAutomaticSwitchShowsTheNewestQueuedValue)
{
    const auto made = controller();
    CompanionSession& session = made->session();
    EXPECT_FALSE(made->hasPendingAutomaticChange());
    EXPECT_EQ(made->automaticEnabled(), session.isAutomatic());

    // Later entries are newer: the last SetAutomatic says false and wins over the true at the
    // front, and the SelectMac between them is passed over.
    session.setPending({CompanionOutboxEntry{Uuid::random(), CompanionCommand::SetAutomatic{true, 1}},
                        CompanionOutboxEntry{Uuid::random(), CompanionCommand::SelectMac{macA, 3}},
                        CompanionOutboxEntry{Uuid::random(), CompanionCommand::SetAutomatic{false, 1}}});
    EXPECT_TRUE(made->hasPendingAutomaticChange());
    EXPECT_FALSE(made->automaticEnabled());

    made->setAutomatic(true);  // ignored while one waits
    EXPECT_FALSE(made->changingSettings());
}

TEST_F(CompanionMacControllerTest, OnThePrimaryAnyPhoneSessionMakesThisTheSelectedMac)
{
    const auto made = controller();
    EXPECT_TRUE(made->session().isPrimary());
    EXPECT_FALSE(made->isSelectedMac());
    awaitTask(made->disconnectMac());  // not selected: nothing
    EXPECT_FALSE(made->changingSettings());
    EXPECT_TRUE(made->session().pending().empty());

    // The phone session uses the primary's own worker. Its presence is enough to make this Mac the
    // selected one; no SelectMac command has been queued.
    made->session().setMacClientSessions({phone(phoneF, made->session().sharedWorker())});
    EXPECT_TRUE(made->isSelectedMac());
}

TEST_F(CompanionMacControllerTest, TheSystemModelKeyFollowsReadinessFirst)
{
    const auto made = controller();
    CompanionMacWorker& worker = made->session().worker();
    EXPECT_EQ(made->systemModelStatusKey(), "foundationModels.notReady");
    started(*made);  // the fixture's system model is unavailable
    EXPECT_FALSE(made->isModelReady());
    EXPECT_EQ(made->systemModelStatusKey(), "foundationModels.unavailable");
    EXPECT_EQ(worker.stateKey(), "mac.companion.foundationModels.unavailable");
    // Readiness is looked at before the reason for its absence, so setting it alone turns the key
    // from unavailable to available.
    worker.setModelReady(true);
    EXPECT_EQ(made->systemModelStatusKey(), "foundationModels.available");
}

TEST_F(CompanionMacControllerTest, LoginItemChangesShowTheSystemStateAndTheirFailure)
{
    const auto made = controller();
    made->setLoginItemEnabled(true);
    EXPECT_TRUE(made->loginEnabled());
    EXPECT_EQ(made->noticeKey(), std::nullopt);

    // The change now throws. Off was asked for, but the controller keeps showing on, because it
    // reports the login item's state and not the wanted value.
    loginItem->failure = std::make_exception_ptr(FileSystemError(QStringLiteral("rename"), QString(), EACCES));
    made->setLoginItemEnabled(false);
    EXPECT_EQ(made->noticeKey(), "loginFailure");
    EXPECT_TRUE(made->loginEnabled());  // what the system still says

    loginItem->failure = nullptr;
    // A change that succeeds also clears the notice left by the failed one.
    made->setLoginItemEnabled(false);
    EXPECT_FALSE(made->loginEnabled());
    EXPECT_EQ(made->noticeKey(), std::nullopt);

    // The autostart entry where a file takes the folder's place.
    FileSystem::createDirectories(scratch.path() + "/config", FileSystem::DirectoryPermissions::Default);
    // With a plain file at this path no entry can be created beneath it, whichever user runs the
    // test; a missing write permission would not stop root.
    FileSystem::writeAtomically(scratch.path() + "/config/autostart", "a file");
    auto deps = dependencies();
    // The real login item has to replace the fixture's before the dependencies are moved into the
    // controller.
    deps.loginItem = std::make_shared<XdgAutostartLoginItem>(XdgAutostartLoginItem::forThisProgram(paths));
    const auto real = controller(primary(), std::move(deps));
    real->setLoginItemEnabled(true);
    EXPECT_EQ(real->noticeKey(), "loginFailure");
    EXPECT_FALSE(real->loginEnabled());
}

}  // namespace
}  // namespace pellora::test
