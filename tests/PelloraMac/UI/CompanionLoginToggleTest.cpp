/*
 * Checks that the login switch shows the state of the login item and not merely the last click.
 * One test sets each status on the fake login item, has the controller read it again and compares
 * the switch and the two approval widgets. The other clicks the switch while registration fails,
 * then again when it works, and follows the notice and the counters of the fake.
 */
#include "PelloraMac/UI/CompanionLoginToggle.h"

#include "tests/fixtures/PelloraMac/CompanionSettingsTestSupport.h"

#include <QCheckBox>

namespace pellora::test {
namespace {

class CompanionLoginToggleTest : public SettingsFixture {
public:
    std::unique_ptr<CompanionLoginToggle> toggle(const std::shared_ptr<CompanionMacController>& made)
    {
        auto built = std::make_unique<CompanionLoginToggle>(made, view);
        shown(built.get());
        return built;
    }
    static QCheckBox* box(const CompanionLoginToggle& built)
    {
        return child<QCheckBox>(&built, QStringLiteral("mac-companion-login"));
    }
};

TEST_F(CompanionLoginToggleTest, TheSwitchIsOnWhileEnabledOrAwaitingApprovalAndOnlyTheWaitShowsTheHint)
{
    using Status = LoginItem::Status;
    const struct {
        Status status;
        bool on;
        bool hint;
    } cases[] = {
        {.status = Status::notRegistered, .on = false, .hint = false},
        {.status = Status::enabled, .on = true, .hint = false},
        {.status = Status::requiresApproval, .on = true, .hint = true},
        {.status = Status::notFound, .on = false, .hint = false},
    };
    const auto made = settingsController();
    const auto built = toggle(made);
    for (const auto& c : cases) {
        SCOPED_TRACE(toRaw(c.status).toStdString());
        loginItem->setStatus(c.status);
        // The same toggle goes through all four states, so leaving requiresApproval must also hide
        // the hint again.
        made->refreshLoginItemState();
        spinTurns(4);
        EXPECT_EQ(box(*built)->isChecked(), c.on);
        EXPECT_EQ(showing(built.get(), QStringLiteral("mac-companion-login-approval")), c.hint);
        EXPECT_EQ(showing(built.get(), QStringLiteral("mac-companion-open-login-settings")), c.hint);
    }
}

TEST_F(CompanionLoginToggleTest, ARefusedRegistrationShowsTheStateReadBack)
{
    const auto made = settingsController();
    const auto built = toggle(made);
    // While this is set registration fails, yet the attempt is counted: registrations is 1 after
    // the refused click.
    loginItem->failure = std::make_exception_ptr(SampleError());
    box(*built)->click();
    EXPECT_EQ(loginItem->registrations, 1);
    EXPECT_EQ(made->noticeKey(), QStringLiteral("loginFailure"));
    // A check box flips itself when clicked, so being off here means that the state read back has
    // overruled the click.
    EXPECT_FALSE(box(*built)->isChecked());

    loginItem->failure = nullptr;
    box(*built)->click();
    EXPECT_TRUE(box(*built)->isChecked());
    EXPECT_EQ(made->noticeKey(), std::nullopt);
    box(*built)->click();
    EXPECT_EQ(loginItem->unregistrations, 1);
    EXPECT_FALSE(box(*built)->isChecked());
}

}  // namespace
}  // namespace pellora::test
