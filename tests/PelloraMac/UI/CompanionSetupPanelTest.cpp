#include "PelloraMac/UI/CompanionSetupPanel.h"

#include "PelloraMac/UI/CompanionPairingDisplay.h"
#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "tests/fixtures/PelloraMac/CompanionControllerViewFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace pellora::test {
namespace {

class CompanionSetupPanelTest : public CompanionControllerViewFixture {
public:
    CompanionSetupPanel* panel(const std::shared_ptr<CompanionMacController>& made,
                               CompanionSetupPanel::ModelPicker picker = nullptr)
    {
        auto* built = new CompanionSetupPanel(made, {[this] { ++settingsOpened; }, std::move(picker)}, view);
        panels_.emplace_back(built);
        return shown(built);
    }
    static QPushButton* button(const QWidget* root, const char* name) { return child<QPushButton>(root, name); }
    static QString stepMark(const QWidget* root, int step)
    {
        return child<CompanionSymbolMark>(root, qPrintable(QStringLiteral("companion-setup-step-%1-mark").arg(step)))
            ->symbol();
    }

    // The menu closed: its panel goes.
    void close(const QWidget* panel)
    {
        for (auto& owned : panels_) {
            if (owned.get() == panel)
                owned.reset();
        }
    }

    int settingsOpened = 0;

private:
    std::vector<std::unique_ptr<QWidget>> panels_;
};

TEST_F(CompanionSetupPanelTest, TheCloudStepOffersWhatTheSessionNeeds)
{
    using State = CompanionConnectionState;
    struct Case {
        const char* name;
        bool stopped;
        State state;
        const char* messageKey;
        bool accountButton;
        bool checkButton;
        bool done;
    };
    const Case cases[] = {
        {.name = "no account",
         .stopped = false,
         .state = State::accountUnavailable,
         .messageKey = "companion.accountUnavailable",
         .accountButton = true,
         .checkButton = true,
         .done = false},
        {.name = "storage full",
         .stopped = false,
         .state = State::failed,
         .messageKey = "companion.quotaExceeded",
         .accountButton = false,
         .checkButton = true,
         .done = false},
        {.name = "connected",
         .stopped = false,
         .state = State::connected,
         .messageKey = "companion.connected",
         .accountButton = false,
         .checkButton = false,
         .done = true},
        {.name = "stopped, reading connected",
         .stopped = true,
         .state = State::connected,
         .messageKey = "companion.connected",
         .accountButton = false,
         .checkButton = true,
         .done = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = previewController();
        if (c.stopped)
            made->session().halt();
        made->session().setConnectionState(c.state);
        made->session().setMessageKey(QString::fromLatin1(c.messageKey));
        const CompanionSetupPanel* shownPanel = panel(made);

        EXPECT_EQ(child<QLabel>(shownPanel, "companion-setup-cloud-message")->text(), c.messageKey);
        QPushButton* account = button(shownPanel, "companion-open-account-settings");
        QPushButton* check = button(shownPanel, "companion-check-cloud");
        EXPECT_EQ(account->isVisibleTo(shownPanel), c.accountButton);
        EXPECT_EQ(check->isVisibleTo(shownPanel), c.checkButton);
        if (c.accountButton && c.checkButton) {
            EXPECT_LT(account->x(), check->x());  // account settings first
        }
        EXPECT_EQ(stepMark(shownPanel, 1), c.done ? "checkmark.circle.fill" : "1.circle");
    }
}

TEST_F(CompanionSetupPanelTest, ACheckRunsOnceAtATimeAndOutlivesThePanel)
{
    const auto made = controller();
    made->session().setConnectionState(CompanionConnectionState::accountUnavailable);
    made->session().setMessageKey(QStringLiteral("companion.accountUnavailable"));
    connector->listingHold.armed = true;
    CompanionSetupPanel* shownPanel = panel(made);
    QPushButton* check = button(shownPanel, "companion-check-cloud");

    QTest::mouseClick(check, Qt::LeftButton);
    EXPECT_TRUE(shownPanel->isCheckingAccount());
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return connector->listingHold.isHeld(); }));
    QTest::mouseClick(check, Qt::LeftButton);
    spinTurns(5);
    EXPECT_EQ(connector->listingTimes.size(), 1u);

    connector->listingHold.release();
    ASSERT_TRUE(spinUntil([&] { return !shownPanel->isCheckingAccount(); }));
    EXPECT_TRUE(check->isEnabled());

    // Closing the menu right after the press leaves the check to run to its end.
    connector->listingHold.armed = true;
    QTest::mouseClick(check, Qt::LeftButton);
    close(shownPanel);
    ASSERT_TRUE(spinUntil([&] { return connector->listingHold.isHeld(); }));
    connector->listingHold.release();
    EXPECT_TRUE(spinUntil([&] { return connector->listingTimes.size() == 2 && !made->session().refreshTask(); }));
    EXPECT_EQ(made->session().connectionState(), CompanionConnectionState::connected);
}

TEST_F(CompanionSetupPanelTest, StepsTickAsTheMacGetsReady)
{
    const auto made = previewController();  // its model is ready
    made->session().setConnectionState(CompanionConnectionState::connected);
    const CompanionSetupPanel* shownPanel = panel(made);
    EXPECT_EQ(stepMark(shownPanel, 1), "checkmark.circle.fill");
    EXPECT_EQ(stepMark(shownPanel, 2), "checkmark.circle.fill");
    EXPECT_EQ(stepMark(shownPanel, 3), "3.circle");
    EXPECT_EQ(child<CompanionSymbolMark>(shownPanel, "companion-setup-step-2-mark")->color(),
              CompanionSymbols::successColor());
    EXPECT_TRUE(showing(shownPanel, "companion-pairing"));
    EXPECT_TRUE(showing(shownPanel, "mac-companion-pairing-show"));

    select(made->session(), true);
    spinTurns(3);
    EXPECT_EQ(stepMark(shownPanel, 3), "checkmark.circle.fill");
    EXPECT_TRUE(showing(shownPanel, "companion-pairing"));  // the detail stays
}

TEST_F(CompanionSetupPanelTest, TheNoticeShowsOnlyWhileTheControllerHasOne)
{
    CompanionMacController::Dependencies withoutLoginItem = dependencies();
    withoutLoginItem.loginItem = nullptr;  // every change fails
    const auto made = controller(primary(), std::move(withoutLoginItem));
    const CompanionSetupPanel* shownPanel = panel(made);
    EXPECT_FALSE(showing(shownPanel, "companion-setup-notice"));

    made->setLoginItemEnabled(true);
    ASSERT_EQ(made->noticeKey(), QStringLiteral("loginFailure"));
    spinTurns(3);
    EXPECT_TRUE(showing(shownPanel, "companion-setup-notice"));
    EXPECT_EQ(child<QLabel>(shownPanel, "companion-setup-notice")->text(), "mac.companion.loginFailure");
    EXPECT_TRUE(showing(shownPanel, "companion-setup-privacy-text"));
}

TEST_F(CompanionSetupPanelTest, TheModelStepHoldsThePickerAndTheWayToTheSettings)
{
    const auto made = previewController();
    const CompanionSetupPanel* shownPanel = panel(made, [](QWidget* parent) {
        auto* picker = new QWidget(parent);
        picker->setObjectName(QStringLiteral("companion-model-picker"));
        return picker;
    });
    EXPECT_TRUE(child(child(shownPanel, "companion-setup-model"), "companion-model-picker"));
    QPushButton* manage = button(shownPanel, "companion-manage-models");
    EXPECT_EQ(manage->accessibleName(), QStringLiteral("mac.companion.manageModels") + QChar(0x2026));
    QTest::mouseClick(manage, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);
}

}  // namespace
}  // namespace pellora::test
