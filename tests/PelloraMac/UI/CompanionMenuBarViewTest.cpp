/*
 * Drives the companion's menu through its public widgets: what a show sets off, which middle part
 * and header it picks, its footer, its scrolling and its texts in several languages. The tests
 * build a controller, put its session, worker or stored defaults into a state, let the event loop
 * turn, and then read labels and buttons by object name. The fixture builds the menus, keeps them
 * alive and records what they report to the shell. Most texts are compared as their keys; the
 * tests about width or language put real translations into view first, before the menu is built.
 */
#include "PelloraMac/UI/CompanionMenuBarView.h"

#include "PelloraMac/Shell/AppLocalization.h"

#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "tests/fixtures/PelloraMac/CompanionControllerViewFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <condition_variable>

namespace pellora::test {
namespace {

using Middle = CompanionMenuBarView::Middle;

// Reports `received` bytes of the first file it is asked for, then holds until stopped.
class HeldModelDownload final : public CompanionModelDownloading {
public:
    explicit HeldModelDownload(qint64 received) : received_(received) {}
    void download(const QUrl&, const QString&, qint64, const Progress& progress,
                  const std::stop_token& stop) const override
    {
        // Reported once and never again, so the progress stays at a known value for as long as the
        // test looks at it.
        progress(received_);
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        // The predicate is never true, so only a stop request ends the wait. Until then the
        // calling thread is blocked. The mutex guards no data; the wait just needs a lock.
        stopped.wait(lock, stop, [] { return false; });
        // Leaving by exception tells the caller that the file was not completed; a plain return
        // would mean it was.
        throw CancellationError();
    }

private:
    qint64 received_;
};

// Builds menus whose three shell actions only count or record, so a test can tell how often the
// shell was called and with what. Use menu() alone for a menu that stays hidden, and wrap it in
// shown() for the effects of a show.
class CompanionMenuBarViewTest : public CompanionControllerViewFixture {
public:
    CompanionMenuBarView* menu(const std::shared_ptr<CompanionMacController>& made)
    {
        // The actions capture this and write into the fixture's members, so a menu must not
        // outlive the fixture.
        CompanionMenuBarView::Actions actions;
        actions.openSettings = [this] { ++settingsOpened; };
        actions.quit = [this] { ++quits; };
        actions.attentionCountChanged = [this](qint64 count) { counts.push_back(count); };
        auto* built = new CompanionMenuBarView(made, std::move(actions), view);
        // The fixture owns the menu; the returned pointer stays valid to the end of the test. In
        // tests that build a menu per case, the earlier ones therefore live on beside the new one.
        windows_.emplace_back(built);
        spinTurns(3);
        return built;
    }
    // The label has to exist, because the lookup's result is dereferenced at once.
    static QString text(const QWidget* root, const char* name) { return child<QLabel>(root, name)->text(); }
    static const CompanionSymbolMark* mark(const QWidget* root, const char* name)
    {
        return child<CompanionSymbolMark>(root, name);
    }

    int settingsOpened = 0;
    int quits = 0;
    // Each reported value in order, not just the latest, so that a repeated report shows as well.
    std::vector<qint64> counts;

private:
    // Declared last and so destroyed first, while counts and the counters that the actions write
    // to still exist.
    std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(CompanionMenuBarViewTest, EveryShowStartsImportsRefreshesTheLoginItemAndTheSession)
{
    withInbox();
    const auto made = controller();
    started(*made);
    // The refresh from the start has to be over before the spy is attached, or it would be counted
    // as one from the show.
    ASSERT_TRUE(spinUntil([&] { return !made->session().refreshTask(); }));
    QSignalSpy refreshes(&made->session(), &CompanionSession::refreshIDChanged);
    // The start may have asked for the status already, so the checks below count from here.
    const int queries = loginItem->statusQueries;
    share(QStringLiteral("https://example.com/first"));

    CompanionMenuBarView* shownMenu = shown(menu(made));
    EXPECT_EQ(repository->fetchBookmarks().size(), 1);
    EXPECT_EQ(loginItem->statusQueries, queries + 1);
    // The first refresh must also have finished, so that the second show has none under way and
    // starts its own.
    ASSERT_TRUE(spinUntil([&] { return refreshes.count() == 1 && !made->session().refreshTask(); }));

    shownMenu->hide();
    share(QStringLiteral("https://example.com/second"));
    // The same window is shown again: the work hangs on each show, not on building the menu. The
    // second link makes two bookmarks, and the status is asked once more.
    shown(shownMenu);
    EXPECT_EQ(repository->fetchBookmarks().size(), 2);
    EXPECT_EQ(loginItem->statusQueries, queries + 2);
    EXPECT_TRUE(spinUntil([&] { return refreshes.count() == 2; }));
}

TEST_F(CompanionMenuBarViewTest, WhileShuttingDownTheMenuNeitherStartsNorImports)
{
    withInbox();
    const auto made = controller();
    // The controller has not been started at this point, so started() staying false below shows
    // that the show did not start it either.
    made->beginShutdown();
    share(QStringLiteral("https://example.com/shared"));
    const int queries = loginItem->statusQueries;

    shown(menu(made));
    EXPECT_FALSE(made->started());
    EXPECT_FALSE(made->session().loop());
    EXPECT_TRUE(repository->fetchBookmarks().isEmpty());
    EXPECT_EQ(loginItem->statusQueries, queries + 1);  // the login item is still asked
}

// A long import runs one entry per turn of the event loop: other events run between entries, and
// the progress line shows only once the pass has run for half a second (of the injected clock).
TEST_F(CompanionMenuBarViewTest, ALongImportLetsEventsThroughAndShowsItsProgressAfterHalfASecond)
{
    withInbox();
    const auto made = controller();
    started(*made);
    CompanionMenuBarView* shownMenu = shown(menu(made));
    // Enough entries to outlast the checks below: one is imported at once and, at one per turn,
    // about eight more go by before the progress line has to show, which leaves the pass still
    // running.
    constexpr int entries = 16;
    for (int i = 0; i < entries; ++i)
        share(QStringLiteral("https://example.com/shared/%1").arg(i));
    // A reference to the controller's own pass, so the later checks see its current state and not
    // a snapshot.
    const SlicedLibraryPass& pass = made->libraryPass();

    made->importInbox();
    EXPECT_TRUE(pass.isRunning());
    EXPECT_EQ(repository->fetchBookmarks().size(), 1) << "the first entry at once";
    bool otherEventRan = false;
    // Queued after the pass has begun. It can only run in the next round of events if the pass
    // gives control back between its entries.
    QTimer::singleShot(0, [&] { otherEventRan = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(otherEventRan);
    // One round of events may finish fewer than 14 of the 16 slices.
    EXPECT_LT(pass.slicesDone(), entries - 2) << "one entry per turn, not the whole pass in one";
    spinTurns(2);
    EXPECT_TRUE(pass.isRunning());
    EXPECT_FALSE(showing(shownMenu, "companion-library-progress")) << "not before half a second";

    // Time moves only by hand here, so however long the turns take in reality, the line has to
    // stay hidden one millisecond before the delay is up.
    monotonic.advance(SlicedLibraryPass::progressDelay - std::chrono::milliseconds(1));
    spinTurns(2);
    EXPECT_FALSE(showing(shownMenu, "companion-library-progress"));
    monotonic.advance(std::chrono::milliseconds(1));
    // Stops at the first turn that shows the line, since each further turn uses up entries and the
    // pass must still be running for the check after the loop.
    for (int turn = 0; turn < 3 && !showing(shownMenu, "companion-library-progress"); ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(showing(shownMenu, "companion-library-progress"));
    EXPECT_TRUE(pass.isRunning()) << "shown while the pass runs";
    // Only the beginning is compared, because more text may follow the key.
    EXPECT_TRUE(text(shownMenu, "companion-library-progress").startsWith("mac.companion.libraryPass.import"))
        << text(shownMenu, "companion-library-progress").toStdString();

    // Once the pass ends, the line goes away again and every shared link has become a bookmark.
    ASSERT_TRUE(spinUntil([&] { return !pass.isRunning(); }));
    spinTurns(3);
    EXPECT_FALSE(showing(shownMenu, "companion-library-progress"));
    EXPECT_EQ(repository->fetchBookmarks().size(), entries);
}

TEST_F(CompanionMenuBarViewTest, PreparingShowsTheProgressLineEvenWhenTheMacIsReadyAndChosen)
{
    const auto made = controller();  // never started: preparing
    // Readiness and choice are set straight on the session, so that preparing is the only thing
    // left to keep the menu from the pipeline.
    made->session().worker().setModelReady(true);
    made->session().setMacClientSessions({phone(phoneD)});
    ASSERT_TRUE(made->preparing() && made->isModelReady() && made->isSelectedMac());

    // The menu is built but not shown, so nothing that a show sets off can change the state under
    // test.
    const CompanionMenuBarView* shownMenu = menu(made);
    EXPECT_EQ(shownMenu->middle(), Middle::preparing);
    EXPECT_TRUE(showing(shownMenu, "companion-preparing"));
    EXPECT_EQ(text(shownMenu, "companion-preparing-text"), "mac.companion.preparing");
    EXPECT_EQ(text(shownMenu, "companion-worker-status"), "mac.companion.preparing");
    EXPECT_FALSE(showing(shownMenu, "companion-status-hint"));
    EXPECT_FALSE(showing(shownMenu, "companion-pause"));
    EXPECT_FALSE(showing(shownMenu, "companion-setup"));
    EXPECT_FALSE(showing(shownMenu, "companion-pipeline"));
}

TEST_F(CompanionMenuBarViewTest, HeaderAndMiddleFollowTheSetUpAndTheWorker)
{
    struct Case {
        const char* name;
        bool selected;
        bool paused;
        // The connection message competes with the set-up state for the title: an account problem
        // replaces "setupNeeded", while the middle stays on the checklist.
        const char* messageKey;
        const char* title;
        bool hint;
        bool pause;
        // Empty where the button is hidden; its name is then not compared.
        const char* pauseName;
        bool warning;
        Middle middle;
    };
    const Case cases[] = {
        {"not chosen", false, false, "companion.connected", "mac.companion.setupNeeded", true, false, "", false,
         Middle::setup},
        {"idle", true, false, "companion.connected", "mac.companion.waiting", false, true, "mac.companion.pause", false,
         Middle::pipeline},
        {"paused", true, true, "companion.connected", "mac.companion.paused", false, true, "mac.companion.resume",
         false, Middle::pipeline},
        {"network", true, false, "companion.retryLater", "mac.companion.networkWaiting", true, true,
         "mac.companion.pause", true, Middle::pipeline},
        {"account while not chosen", false, false, "companion.accountUnavailable", "mac.companion.accountNeeded", true,
         false, "", true, Middle::setup},
    };
    const auto made = previewController();
    CompanionMenuBarView* shownMenu = shown(menu(made));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One menu goes through all the cases, so each sets choice, pause and message anew;
        // otherwise "network" would still be paused from the case before it.
        select(made->session(), c.selected);
        made->session().worker().setPaused(c.paused);
        made->session().setMessageKey(QString::fromLatin1(c.messageKey));
        spinTurns(3);

        EXPECT_EQ(shownMenu->middle(), c.middle);
        EXPECT_TRUE(showing(shownMenu, c.middle == Middle::setup ? "companion-setup" : "companion-pipeline"));
        EXPECT_EQ(text(shownMenu, "companion-worker-status"), c.title);
        EXPECT_EQ(showing(shownMenu, "companion-status-hint"), c.hint);
        // The symbol has a colour of its own only as a warning; without one the optional is empty.
        EXPECT_EQ(mark(shownMenu, "companion-status-symbol")->color().has_value(), c.warning);
        const auto* pause = child<QPushButton>(shownMenu, "companion-pause");
        EXPECT_EQ(pause->isVisibleTo(shownMenu), c.pause);
        if (c.pause) {
            EXPECT_EQ(pause->accessibleName(), c.pauseName);
            EXPECT_EQ(pause->toolTip(), c.pauseName);
        }
    }
}

// The footer's two actions start their texts at one edge, whatever their lengths.
TEST_F(CompanionMenuBarViewTest, TheFooterActionsLineUpTheirTexts)
{
    CompanionMenuBarView* built = menu(previewController());
    shown(built);
    // Works out where a centred text begins: half of the room left over by the text, added to the
    // button's left edge. A button at 20, 100 wide with a text of 60, starts its text at 20 + 20 =
    // 40.
    const auto textStart = [&](const char* name) {
        const auto* button = child<QPushButton>(built, name);
        const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
        return button->mapTo(built, QPoint(0, 0)).x() + (button->width() - textWidth) / 2;
    };
    EXPECT_NEAR(textStart("companion-settings"), textStart("companion-quit"), 1);
}

// The leftmost column of `area` in `picture` where anything is drawn on `background`.
int leftmostInk(const QImage& picture, const QRect& area, const QColor& background)
{
    // Goes column by column from the left, so the first hit is the leftmost. QRect's right and
    // bottom are the last pixels inside it, hence the inclusive bounds.
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor pixel = picture.pixelColor(x, y);
            // The differences of the three channels are added up: a pixel 32 off in each gives 96
            // and is passed over, one 33 off in each gives 99 and counts. Faint tints and the pale
            // edges of smoothed letters are skipped this way.
            if (std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green())
                    + std::abs(pixel.blue() - background.blue())
                > 96)
                return x;
        }
    // No column had ink; no real column is negative, so callers can tell.
    return -1;
}

// The footer's actions are flat: their texts, not their padding, line up with the content above
// (the set-up's introduction, the empty pipeline's title), in every style the app may run with,
// short actions ("設定…") too, which a style would widen to its least width.
TEST_F(CompanionMenuBarViewTest, TheFooterActionsStartTheirTextsWhereTheContentStarts)
{
    struct Case {
        const char* name;
        bool selected;
        const char* content;  // a label at the content's leading edge
    };
    const Case cases[] = {
        {"set-up", false, "companion-setup-intro"},
        {"empty pipeline", true, "companion-empty-title"},
    };
    // The style belongs to the whole application, so its name is kept for putting it back after
    // the loops.
    const QString styleBefore = QApplication::style()->name();
    for (const QString& style : QStyleFactory::keys()) {
        QApplication::setStyle(style);
        for (const char* identifier : {"en_US", "ja_JP"}) {
            const Locale chosen = Locale::fromIdentifier(QString::fromLatin1(identifier));
            // Real translations are needed because the length of the text matters here; a key
            // would never be as short as the Japanese action.
            view.localized
                = [chosen](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, chosen); };
            for (const Case& c : cases) {
                SCOPED_TRACE(style.toStdString() + ", " + identifier + ", " + c.name);
                const auto made = previewController();
                // The choice decides which middle part is shown, and with it which content label
                // there is to measure against.
                select(made->session(), c.selected);
                CompanionMenuBarView* built = shown(menu(made));
                spinTurns(3);
                if (QWidget* focused = QApplication::focusWidget())
                    focused->clearFocus();  // its frame is not text
                const QImage picture = built->grab().toImage();
                // The empty parts of the picture have the window colour, so anything clearly
                // different inside a widget's box is taken as ink.
                const QColor background = built->palette().color(QPalette::Window);
                // Measures the drawn picture instead of the geometry, since a flat button's box
                // starts left of its text by a padding that depends on the style.
                const auto inkStart = [&](const char* name) {
                    const QWidget* part = child<QWidget>(built, name);
                    EXPECT_TRUE(part && part->isVisibleTo(built)) << name;
                    if (!part)
                        return -1;
                    return leftmostInk(picture, QRect(part->mapTo(built, QPoint(0, 0)), part->size()), background);
                };
                const int content = inkStart(c.content);
                // Also catches the -1 of a missing label or one without ink, which would make the
                // comparisons below meaningless.
                ASSERT_GT(content, 0);
                // Two pixels are allowed, as different first letters begin at slightly different
                // distances from the start of their line.
                EXPECT_NEAR(inkStart("companion-settings"), content, 2);
                EXPECT_NEAR(inkStart("companion-quit"), content, 2);
            }
        }
    }
    QApplication::setStyle(styleBefore);
}

// The checklist is as tall as its content where the screen has room for it. On a screen too short
// for it (a long introduction makes it so here) the window stays on the screen and the checklist
// scrolls, with every step reachable; with a larger font too.
TEST_F(CompanionMenuBarViewTest, TheSetUpChecklistScrollsOnAShortScreen)
{
    struct Case {
        const char* name;
        int sentences;  // of the introduction
        bool scrolls;
    };
    const Case cases[] = {{"short", 1, false}, {"long", 60, true}};
    const QRect smallScreen(0, 0, 1280, 720);
    // Replaces the real screen, so the height limit is the same on whatever display the test runs.
    view.screenArea = [&](const QWidget*) { return smallScreen; };
    const QFont fontBefore = QApplication::font();
    for (const Case& c : cases) {
        const QString introduction = QStringLiteral("A sentence of the introduction. ").repeated(c.sentences);
        // Only the introduction is given a text of its own; the other texts stay their short keys,
        // so the introduction alone decides between the two cases.
        view.localized
            = [&](const QString& key) { return key == QLatin1String("mac.companion.setupHint") ? introduction : key; };
        for (const double scale : {1.0, 1.5}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            QFont larger = fontBefore;
            // Taken from the font saved before the loops, so the scales of successive rounds do
            // not multiply.
            larger.setPointSizeF(fontBefore.pointSizeF() * scale);
            QApplication::setFont(larger);
            const auto made = previewController();
            select(made->session(), false);
            CompanionMenuBarView* built = shown(menu(made));
            spinTurns(3);
            ASSERT_EQ(built->middle(), Middle::setup);
            EXPECT_LE(built->height(), smallScreen.height() - CompanionMenuBarView::screenReserve);

            auto* area = child<QScrollArea>(built, "companion-setup-area");
            ASSERT_TRUE(area);
            const QWidget* content = area->widget();
            // A scroll bar with a maximum of 0 has nowhere to go, which means that the content
            // fits.
            EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls);
            // The scroll range is exactly the hidden part: content 900 high in a viewport of 500
            // gives 400. Less would leave the end out of reach, more would scroll into nothing.
            EXPECT_EQ(area->verticalScrollBar()->maximum(), content->height() - area->viewport()->height());
            // The content has the height that its wrapped texts need at this width, so it is
            // neither squeezed nor padded.
            EXPECT_EQ(content->height(), content->heightForWidth(area->viewport()->width()));
            EXPECT_EQ(content->width(), area->viewport()->width()) << "no sideways scrolling";
            if (!c.scrolls) {
                // Without scrolling, the area takes just the height of its content and leaves no
                // gap under the checklist.
                EXPECT_EQ(area->height(), content->height());
            }
            // The privacy note, last, is inside the content: reached by scrolling.
            const QWidget* privacy = child<QWidget>(content, "companion-setup-privacy");
            ASSERT_TRUE(privacy);
            // The note's bottom edge in the content's coordinates; within the content's height,
            // the scroll range above reaches it.
            EXPECT_LE(privacy->mapTo(content, QPoint(0, privacy->height())).y(), content->height());
        }
    }
    QApplication::setFont(fontBefore);
}

TEST_F(CompanionMenuBarViewTest, ThePauseButtonTogglesTheWorker)
{
    const auto made = previewController();
    select(made->session(), true);
    made->session().worker().setPaused(false);
    CompanionMenuBarView* shownMenu = shown(menu(made));
    auto* pause = child<QPushButton>(shownMenu, "companion-pause");
    QTest::mouseClick(pause, Qt::LeftButton);
    // The worker changes at once with the click, whereas the button and title are read only after
    // some turns of the event loop.
    EXPECT_TRUE(made->session().worker().isPaused());
    spinTurns(3);
    // The button is named after what the next click does, not after the present state.
    EXPECT_EQ(pause->accessibleName(), "mac.companion.resume");
    EXPECT_EQ(text(shownMenu, "companion-worker-status"), "mac.companion.paused");
}

TEST_F(CompanionMenuBarViewTest, TheSyncLineShowsTheLastSyncOnlyWhileConnected)
{
    struct Case {
        const char* name;
        bool synced;
        const char* messageKey;
        const char* symbol;
        const char* shown;  // empty: the time of the last sync
        bool warning;
    };
    const Case cases[] = {
        {.name = "synced and connected",
         .synced = true,
         .messageKey = "companion.connected",
         .symbol = "checkmark.icloud",
         .shown = "",
         .warning = false},
        {.name = "never synced",
         .synced = false,
         .messageKey = "companion.connected",
         .symbol = "icloud.slash",
         .shown = "companion.connected",
         .warning = false},
        {.name = "synced, then failing",
         .synced = true,
         .messageKey = "companion.retryLater",
         .symbol = "icloud.slash",
         .shown = "companion.retryLater",
         .warning = true},
    };
    const auto made = previewController();
    const CompanionMenuBarView* shownMenu = shown(menu(made));
    // Set back from the test's own clock, so the formatted time does not depend on when the test
    // runs.
    const Date lastSync = clock.now().addingSeconds(-90);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared as well as set, because the same menu is used for all three cases.
        made->session().setLastSync(c.synced ? std::optional<Date>(lastSync) : std::nullopt);
        made->session().setMessageKey(QString::fromLatin1(c.messageKey));
        spinTurns(3);
        const auto* line = child<QLabel>(shownMenu, "companion-sync");
        EXPECT_EQ(mark(shownMenu, "companion-sync-symbol")->symbol(), c.symbol);
        EXPECT_EQ(mark(shownMenu, "companion-sync-symbol")->color().has_value(), c.warning);
        // Dereferencing the string gives its first character, which is zero for the empty one; the
        // time of the last sync is expected then.
        EXPECT_EQ(line->text(), *c.shown ? QString::fromLatin1(c.shown) : view.formatter().shortTime(lastSync));
        // The warning colour is adapted to the label's background before comparing, as the raw
        // colour need not be the one used. Comparing the result with c.warning also requires that
        // a line without a warning does not have this colour.
        EXPECT_EQ(
            line->palette().color(QPalette::WindowText)
                == CompanionWidgets::legible(CompanionSymbols::warningColor(), line->palette().color(QPalette::Window)),
            c.warning);
        // The bare time is explained by a tool tip; a message needs none.
        EXPECT_EQ(line->toolTip(), *c.shown ? QString() : QStringLiteral("mac.companion.lastSync"));
    }
}

TEST_F(CompanionMenuBarViewTest, TheFooterNamesTheModelAndItsState)
{
    // The two files are 50 bytes each, so the model has 100 bytes and the 42 reported by
    // HeldModelDownload come to 42%.
    models.push_back({"tiny-c",
                      "cccccccccccccccccccccccccccccccccccccccc",
                      {{"config.json", QByteArray(50, 'c')}, {"weights.bin", QByteArray(50, 'w')}}});
    const QString key = QString::fromLatin1(CompanionMacController::modelIDKey);
    struct Case {
        const char* name;
        const char* selected;  // null: a preview, whose model is ready
        const char* modelName;
        const char* state;
    };
    const Case cases[] = {
        {"preview", nullptr, "mac.companion.foundationModels.name", "mac.companion.modelReady"},
        {"system model, not ready", "foundation-models", "mac.companion.foundationModels.name",
         "mac.companion.foundationModels.notReady"},
        {"unknown id", "no-such-model", "mac.companion.foundationModels.name",
         "mac.companion.foundationModels.notReady"},
        {"downloaded, missing", "tiny-a", "Model tiny-a", "mac.companion.modelMissing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CompanionMacController> made;
        if (c.selected) {
            // The choice is stored before the controller is built. An id that names no model, as
            // in the third case, ends up showing the system model.
            defaults->set(key, QString::fromLatin1(c.selected));
            made = controller();
        } else {
            made = previewController();
        }
        const CompanionMenuBarView* shownMenu = menu(made);
        EXPECT_EQ(text(shownMenu, "companion-model-name"), c.modelName);
        EXPECT_EQ(text(shownMenu, "companion-model-state"), c.state);
    }

    // A download under way: its text, a space and the locale's percent.
    defaults->set(key, QStringLiteral("tiny-c"));
    // Starts from the fixture's usual dependencies and changes only the installer, so its download
    // goes through the held transport and cannot run short of disk space.
    CompanionMacController::Dependencies held = dependencies();
    const auto transport = std::make_shared<HeldModelDownload>(42);
    held.makeInstaller = [transport](const CompanionModelDescriptor& descriptor, const QString& root) {
        return std::make_shared<CompanionModelInstaller>(
            descriptor.manifest, root, transport, ModelHubHosts{QStringLiteral("a.test"), QStringLiteral("b.test")},
            std::make_shared<PlentyOfSpace>());
    };
    const auto made = controller(primary(), std::move(held));
    const CompanionMenuBarView* shownMenu = menu(made);
    // tiny-c was added to the list last, which is why it is taken from the back; the name checked
    // below confirms the match.
    CompanionModelInstaller& installer = made->installer(made->catalog().models().back());
    // The task is kept in a variable while the download hangs; the event loop turning below moves
    // it along.
    QCoro::Task<void> download = installer.resume();
    // The exact comparison holds because 42.0 / 100.0 rounds to the same double as the literal
    // 0.42.
    ASSERT_TRUE(spinUntil([&] {
        return installer.status() == CompanionModelInstaller::Status::downloading && installer.progress() == 0.42;
    }));
    spinTurns(3);
    EXPECT_EQ(text(shownMenu, "companion-model-name"), "Model tiny-c");
    EXPECT_EQ(text(shownMenu, "companion-model-state"), "mac.companion.downloading 42%");
    // Pausing is what releases the held transport. A part of the model is of no use, so the state
    // goes back to missing and not to some share of the download.
    installer.pause();
    ASSERT_TRUE(spinUntil([&] { return installer.status() == CompanionModelInstaller::Status::paused; }));
    EXPECT_EQ(text(shownMenu, "companion-model-state"), "mac.companion.modelMissing");
}

TEST_F(CompanionMenuBarViewTest, TheSystemModelIsNamedInTheWindowsLanguage)
{
    const auto made = previewController();
    // The names are written as escapes and read as UTF-8, so the expected text does not depend on
    // the fonts or editor at hand.
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {
        {"en_US", "System model"},
        {"ja_JP", "\u30b7\u30b9\u30c6\u30e0\u30e2\u30c7\u30eb"},
        {"zh_CN", "\u7cfb\u7edf\u6a21\u578b"},
        {"zh_TW", "\u7cfb\u7d71\u6a21\u578b"},
        {"ko_KR", "\uc2dc\uc2a4\ud15c \ubaa8\ub378"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const Locale chosen = Locale::fromIdentifier(QString::fromLatin1(c.locale));
        // Changed before each menu is built, while the controller stays the same: the language
        // belongs to the window and not to the model.
        view.localized
            = [chosen](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, chosen); };
        const CompanionMenuBarView* shownMenu = shown(menu(made));
        EXPECT_EQ(text(shownMenu, "companion-model-name"), QString::fromUtf8(c.name));
    }
}

TEST_F(CompanionMenuBarViewTest, TheFooterGivesTheStateAndTheSyncLineRoomInEachLanguage)
{
    // A fresh home: no account, the system model not ready. Each part is shown whole or shortened
    // with an ellipsis, never drawn beyond its box.
    defaults->set(QString::fromLatin1(CompanionMacController::modelIDKey), QStringLiteral("foundation-models"));
    const auto made = controller();
    for (const char* identifier : {"en_US", "ja_JP", "zh_CN", "zh_TW", "ko_KR"}) {
        SCOPED_TRACE(identifier);
        const Locale chosen = Locale::fromIdentifier(QString::fromLatin1(identifier));
        view.localized
            = [chosen](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, chosen); };
        const CompanionMenuBarView* shownMenu = shown(menu(made));
        for (const char* name : {"companion-model-name", "companion-model-state", "companion-sync"}) {
            SCOPED_TRACE(name);
            const auto* label = child<QLabel>(shownMenu, name);
            ASSERT_TRUE(label->isVisibleTo(shownMenu));
            const QFontMetrics metrics(label->font());
            // A label that wraps or shortens its text itself holds the breaks in it, so each drawn
            // line can be measured alone.
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            EXPECT_LE(metrics.lineSpacing() * lines.size(), label->contentsRect().height());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width()) << qPrintable(line);
        }
        // The sync message has a line of its own, as wide as the footer allows.
        EXPECT_GT(child<QLabel>(shownMenu, "companion-sync")->width(), CompanionMenuBarView::fixedWidth / 2);
        // Of the three parts, the state is the one that may not be shortened in any of these
        // languages.
        EXPECT_FALSE(child<QLabel>(shownMenu, "companion-model-state")->text().endsWith(QChar(0x2026)))
            << "the state fits in its two lines";
    }
}

TEST_F(CompanionMenuBarViewTest, SettingsAndQuitGoToTheShell)
{
    const auto made = previewController();
    CompanionMenuBarView* shownMenu = shown(menu(made));
    QSignalSpy dismissed(shownMenu, &CompanionMenuBarView::dismissRequested);
    auto* settings = child<QPushButton>(shownMenu, "companion-settings");
    // The ellipsis is added to the looked-up text and is part of the accessible name too.
    EXPECT_EQ(settings->accessibleName(), QStringLiteral("mac.companion.settings") + QChar(0x2026));
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(dismissed.count(), 1);

    // A key press reaches the shortcut only in the active window, so exposure and activation are
    // waited for first. The menu is still open, since nothing in the test answers dismissRequested
    // by hiding it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shownMenu));
    QApplication::setActiveWindow(shownMenu);
    ASSERT_TRUE(QTest::qWaitForWindowActive(shownMenu));
    // Qt maps ControlModifier to the Command key on a Mac, so this is the usual settings shortcut
    // there. It must both open the settings and ask for dismissal, just like the click.
    QTest::keyClick(shownMenu, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_EQ(dismissed.count(), 2);

    QTest::mouseClick(child<QPushButton>(shownMenu, "companion-quit"), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
    // Still two: quitting must not go through the settings action.
    EXPECT_EQ(settingsOpened, 2);
}

TEST_F(CompanionMenuBarViewTest, TheTrayCountFollowsTheAttentionListWhileHidden)
{
    const auto made = previewController();
    made->session().loadPreviewFixture(false);  // one of its requests failed
    menu(made);                                 // never shown
    ASSERT_EQ(made->pipelineSnapshot().attention.size(), 1u);
    // The count is already reported while the menu is built, so the tray has its number before
    // anyone opens the menu.
    EXPECT_EQ(counts, std::vector<qint64>{1});

    // The page is copied, emptied of its jobs and heads, and set back as a whole; setting it is
    // what makes the hidden menu count again, now to 0.
    CompanionCachedPage page = made->session().cache();
    page.jobs.clear();
    page.heads.clear();
    made->session().setCache(page);
    EXPECT_TRUE(spinUntil([&] { return counts == std::vector<qint64>{1, 0}; }));
    // The extra turns give a second, needless report the time to arrive; it would make the vector
    // longer than two.
    spinTurns(5);
    EXPECT_EQ(counts, (std::vector<qint64>{1, 0}));  // reported on change only
}

TEST_F(CompanionMenuBarViewTest, EveryControlIsNamedAndNoTextIsAKeyInEachLanguage)
{
    // Matches a text that is a key from end to end, with or without "mac." and a closing ellipsis,
    // such as "mac.companion.settings…". A sentence with spaces does not match.
    static const QRegularExpression rawKey(QStringLiteral("^(mac\\.)?companion\\.[A-Za-z0-9.]+\u2026?$"));
    const auto made = previewController();
    for (const char* identifier : {"en_US", "ja_JP", "zh_CN", "zh_TW", "ko_KR"}) {
        const Locale chosen = Locale::fromIdentifier(QString::fromLatin1(identifier));
        view.localized
            = [chosen](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, chosen); };
        // Texts with a number go through a function of their own, so it needs the language too, or
        // they would stay keys.
        view.localizedCount = [chosen](const QString& key, qint64 count) {
            return AppLocalization::localized(LocalizationValue{key, {count}}, chosen);
        };
        // True means already set up, so the pipeline is shown. Loading the preview data undoes the
        // deselection from the round before, and the next language deselects again.
        for (const bool setUp : {false, true}) {
            SCOPED_TRACE(std::string(identifier) + (setUp ? " pipeline" : " set-up"));
            if (setUp)
                made->session().loadPreviewFixture(false);
            else
                select(made->session(), false);
            const CompanionMenuBarView* shownMenu = shown(menu(made));
            ASSERT_EQ(shownMenu->middle(), setUp ? Middle::pipeline : Middle::setup);
            std::vector<const QWidget*> controls;
            for (const QWidget* found : shownMenu->findChildren<QAbstractButton*>())
                controls.push_back(found);
            for (const QWidget* found : shownMenu->findChildren<QComboBox*>())
                controls.push_back(found);
            for (const QWidget* found : shownMenu->findChildren<QTabBar*>())
                controls.push_back(found);
            // Without this, a menu whose controls were not found would pass the loop below
            // unchecked.
            ASSERT_FALSE(controls.empty());
            for (const QWidget* control : controls) {
                // A hidden control is not offered to anyone, so it may go without a name in this
                // state.
                if (!control->isVisibleTo(shownMenu))
                    continue;
                EXPECT_FALSE(control->accessibleName().isEmpty()) << qPrintable(control->objectName());
                EXPECT_FALSE(rawKey.match(control->accessibleName()).hasMatch())
                    << qPrintable(control->accessibleName());
            }
            // Labels are checked by their shown text, since that is what a reader gets; the
            // buttons were checked above by the name a screen reader speaks.
            for (const QLabel* label : shownMenu->findChildren<QLabel*>()) {
                if (label->isVisibleTo(shownMenu)) {
                    EXPECT_FALSE(rawKey.match(label->text()).hasMatch()) << qPrintable(label->text());
                }
            }
        }
    }
}

}  // namespace
}  // namespace pellora::test
