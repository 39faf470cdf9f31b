#include "PelloraMac/UI/CompanionMenuBarView.h"

#include "PelloraMac/Shell/AppLocalization.h"

#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "tests/fixtures/PelloraMac/CompanionControllerViewFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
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
        progress(received_);
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        stopped.wait(lock, stop, [] { return false; });
        throw CancellationError();
    }

private:
    qint64 received_;
};

class CompanionMenuBarViewTest : public CompanionControllerViewFixture {
public:
    CompanionMenuBarView* menu(const std::shared_ptr<CompanionMacController>& made)
    {
        CompanionMenuBarView::Actions actions;
        actions.openSettings = [this] { ++settingsOpened; };
        actions.quit = [this] { ++quits; };
        actions.attentionCountChanged = [this](qint64 count) { counts.push_back(count); };
        auto* built = new CompanionMenuBarView(made, std::move(actions), view);
        windows_.emplace_back(built);
        spinTurns(3);
        return built;
    }
    static QString text(const QWidget* root, const char* name) { return child<QLabel>(root, name)->text(); }
    static const CompanionSymbolMark* mark(const QWidget* root, const char* name)
    {
        return child<CompanionSymbolMark>(root, name);
    }

    int settingsOpened = 0;
    int quits = 0;
    std::vector<qint64> counts;

private:
    std::vector<std::unique_ptr<QWidget>> windows_;
};

TEST_F(CompanionMenuBarViewTest, EveryShowStartsImportsRefreshesTheLoginItemAndTheSession)
{
    withInbox();
    const auto made = controller();
    started(*made);
    ASSERT_TRUE(spinUntil([&] { return !made->session().refreshTask(); }));
    QSignalSpy refreshes(&made->session(), &CompanionSession::refreshIDChanged);
    const int queries = loginItem->statusQueries;
    share(QStringLiteral("https://example.com/first"));

    CompanionMenuBarView* shownMenu = shown(menu(made));
    EXPECT_EQ(repository->fetchBookmarks().size(), 1);
    EXPECT_EQ(loginItem->statusQueries, queries + 1);
    ASSERT_TRUE(spinUntil([&] { return refreshes.count() == 1 && !made->session().refreshTask(); }));

    shownMenu->hide();
    share(QStringLiteral("https://example.com/second"));
    shown(shownMenu);
    EXPECT_EQ(repository->fetchBookmarks().size(), 2);
    EXPECT_EQ(loginItem->statusQueries, queries + 2);
    EXPECT_TRUE(spinUntil([&] { return refreshes.count() == 2; }));
}

TEST_F(CompanionMenuBarViewTest, WhileShuttingDownTheMenuNeitherStartsNorImports)
{
    withInbox();
    const auto made = controller();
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
    constexpr int entries = 16;
    for (int i = 0; i < entries; ++i)
        share(QStringLiteral("https://example.com/shared/%1").arg(i));
    const SlicedLibraryPass& pass = made->libraryPass();

    made->importInbox();
    EXPECT_TRUE(pass.isRunning());
    EXPECT_EQ(repository->fetchBookmarks().size(), 1) << "the first entry at once";
    bool otherEventRan = false;
    QTimer::singleShot(0, [&] { otherEventRan = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(otherEventRan);
    EXPECT_LT(pass.slicesDone(), entries - 2) << "one entry per turn, not the whole pass in one";
    spinTurns(2);
    EXPECT_TRUE(pass.isRunning());
    EXPECT_FALSE(showing(shownMenu, "companion-library-progress")) << "not before half a second";

    monotonic.advance(SlicedLibraryPass::progressDelay - std::chrono::milliseconds(1));
    spinTurns(2);
    EXPECT_FALSE(showing(shownMenu, "companion-library-progress"));
    monotonic.advance(std::chrono::milliseconds(1));
    for (int turn = 0; turn < 3 && !showing(shownMenu, "companion-library-progress"); ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(showing(shownMenu, "companion-library-progress"));
    EXPECT_TRUE(pass.isRunning()) << "shown while the pass runs";
    EXPECT_TRUE(text(shownMenu, "companion-library-progress").startsWith("mac.companion.libraryPass.import"))
        << text(shownMenu, "companion-library-progress").toStdString();

    ASSERT_TRUE(spinUntil([&] { return !pass.isRunning(); }));
    spinTurns(3);
    EXPECT_FALSE(showing(shownMenu, "companion-library-progress"));
    EXPECT_EQ(repository->fetchBookmarks().size(), entries);
}

TEST_F(CompanionMenuBarViewTest, PreparingShowsTheProgressLineEvenWhenTheMacIsReadyAndChosen)
{
    const auto made = controller();  // never started: preparing
    made->session().worker().setModelReady(true);
    made->session().setMacClientSessions({phone(phoneD)});
    ASSERT_TRUE(made->preparing() && made->isModelReady() && made->isSelectedMac());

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
        const char* messageKey;
        const char* title;
        bool hint;
        bool pause;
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
        select(made->session(), c.selected);
        made->session().worker().setPaused(c.paused);
        made->session().setMessageKey(QString::fromLatin1(c.messageKey));
        spinTurns(3);

        EXPECT_EQ(shownMenu->middle(), c.middle);
        EXPECT_TRUE(showing(shownMenu, c.middle == Middle::setup ? "companion-setup" : "companion-pipeline"));
        EXPECT_EQ(text(shownMenu, "companion-worker-status"), c.title);
        EXPECT_EQ(showing(shownMenu, "companion-status-hint"), c.hint);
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
    const auto textStart = [&](const char* name) {
        const auto* button = child<QPushButton>(built, name);
        const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
        return button->mapTo(built, QPoint(0, 0)).x() + (button->width() - textWidth) / 2;
    };
    EXPECT_NEAR(textStart("companion-settings"), textStart("companion-quit"), 1);
}

TEST_F(CompanionMenuBarViewTest, ThePauseButtonTogglesTheWorker)
{
    const auto made = previewController();
    select(made->session(), true);
    made->session().worker().setPaused(false);
    CompanionMenuBarView* shownMenu = shown(menu(made));
    auto* pause = child<QPushButton>(shownMenu, "companion-pause");
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_TRUE(made->session().worker().isPaused());
    spinTurns(3);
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
    const Date lastSync = clock.now().addingSeconds(-90);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        made->session().setLastSync(c.synced ? std::optional<Date>(lastSync) : std::nullopt);
        made->session().setMessageKey(QString::fromLatin1(c.messageKey));
        spinTurns(3);
        const auto* line = child<QLabel>(shownMenu, "companion-sync");
        EXPECT_EQ(mark(shownMenu, "companion-sync-symbol")->symbol(), c.symbol);
        EXPECT_EQ(mark(shownMenu, "companion-sync-symbol")->color().has_value(), c.warning);
        EXPECT_EQ(line->text(), *c.shown ? QString::fromLatin1(c.shown) : view.formatter().shortTime(lastSync));
        EXPECT_EQ(
            line->palette().color(QPalette::WindowText)
                == CompanionWidgets::legible(CompanionSymbols::warningColor(), line->palette().color(QPalette::Window)),
            c.warning);
        EXPECT_EQ(line->toolTip(), *c.shown ? QString() : QStringLiteral("mac.companion.lastSync"));
    }
}

TEST_F(CompanionMenuBarViewTest, TheFooterNamesTheModelAndItsState)
{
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
    CompanionMacController::Dependencies held = dependencies();
    const auto transport = std::make_shared<HeldModelDownload>(42);
    held.makeInstaller = [transport](const CompanionModelDescriptor& descriptor, const QString& root) {
        return std::make_shared<CompanionModelInstaller>(
            descriptor.manifest, root, transport, ModelHubHosts{QStringLiteral("a.test"), QStringLiteral("b.test")},
            std::make_shared<PlentyOfSpace>());
    };
    const auto made = controller(primary(), std::move(held));
    const CompanionMenuBarView* shownMenu = menu(made);
    CompanionModelInstaller& installer = made->installer(made->catalog().models().back());
    QCoro::Task<void> download = installer.resume();
    ASSERT_TRUE(spinUntil([&] {
        return installer.status() == CompanionModelInstaller::Status::downloading && installer.progress() == 0.42;
    }));
    spinTurns(3);
    EXPECT_EQ(text(shownMenu, "companion-model-name"), "Model tiny-c");
    EXPECT_EQ(text(shownMenu, "companion-model-state"), "mac.companion.downloading 42%");
    installer.pause();
    ASSERT_TRUE(spinUntil([&] { return installer.status() == CompanionModelInstaller::Status::paused; }));
    EXPECT_EQ(text(shownMenu, "companion-model-state"), "mac.companion.modelMissing");
}

TEST_F(CompanionMenuBarViewTest, TheSystemModelIsNamedInTheWindowsLanguage)
{
    const auto made = previewController();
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
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            EXPECT_LE(metrics.lineSpacing() * lines.size(), label->contentsRect().height());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width()) << qPrintable(line);
        }
        // The sync message has a line of its own, as wide as the footer allows.
        EXPECT_GT(child<QLabel>(shownMenu, "companion-sync")->width(), CompanionMenuBarView::fixedWidth / 2);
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
    EXPECT_EQ(settings->accessibleName(), QStringLiteral("mac.companion.settings") + QChar(0x2026));
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(dismissed.count(), 1);

    ASSERT_TRUE(QTest::qWaitForWindowExposed(shownMenu));
    QApplication::setActiveWindow(shownMenu);
    ASSERT_TRUE(QTest::qWaitForWindowActive(shownMenu));
    QTest::keyClick(shownMenu, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_EQ(dismissed.count(), 2);

    QTest::mouseClick(child<QPushButton>(shownMenu, "companion-quit"), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(settingsOpened, 2);
}

TEST_F(CompanionMenuBarViewTest, TheTrayCountFollowsTheAttentionListWhileHidden)
{
    const auto made = previewController();
    made->session().loadPreviewFixture(false);  // one of its requests failed
    menu(made);                                 // never shown
    ASSERT_EQ(made->pipelineSnapshot().attention.size(), 1u);
    EXPECT_EQ(counts, std::vector<qint64>{1});

    CompanionCachedPage page = made->session().cache();
    page.jobs.clear();
    page.heads.clear();
    made->session().setCache(page);
    EXPECT_TRUE(spinUntil([&] { return counts == std::vector<qint64>{1, 0}; }));
    spinTurns(5);
    EXPECT_EQ(counts, (std::vector<qint64>{1, 0}));  // reported on change only
}

TEST_F(CompanionMenuBarViewTest, EveryControlIsNamedAndNoTextIsAKeyInEachLanguage)
{
    static const QRegularExpression rawKey(QStringLiteral("^(mac\\.)?companion\\.[A-Za-z0-9.]+\u2026?$"));
    const auto made = previewController();
    for (const char* identifier : {"en_US", "ja_JP", "zh_CN", "zh_TW", "ko_KR"}) {
        const Locale chosen = Locale::fromIdentifier(QString::fromLatin1(identifier));
        view.localized
            = [chosen](const QString& key) { return AppLocalization::localized(LocalizationValue{key}, chosen); };
        view.localizedCount = [chosen](const QString& key, qint64 count) {
            return AppLocalization::localized(LocalizationValue{key, {count}}, chosen);
        };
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
            ASSERT_FALSE(controls.empty());
            for (const QWidget* control : controls) {
                if (!control->isVisibleTo(shownMenu))
                    continue;
                EXPECT_FALSE(control->accessibleName().isEmpty()) << qPrintable(control->objectName());
                EXPECT_FALSE(rawKey.match(control->accessibleName()).hasMatch())
                    << qPrintable(control->accessibleName());
            }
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
