#include "PelloraMac/UI/CompanionAccountSheet.h"

#include "PelloraMac/UI/CompanionSetupPanel.h"
#include "platform/cloud/CloudAccount.h"
#include "tests/fixtures/PelloraMac/CompanionControllerViewFixture.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace pellora::test {
namespace {

class CompanionAccountSheetTest : public CompanionControllerViewFixture {
public:
    CompanionAccountSheet* sheet()
    {
        auto* made = new CompanionAccountSheet(container, view);
        made->setAttribute(Qt::WA_DeleteOnClose, false);
        sheets_.emplace_back(made);
        return shown(made);
    }
    static QString text(const QWidget* root, const char* name) { return child<QLabel>(root, name)->text(); }
    CloudAccount stored() const { return CloudAccount::read(container.accountFilePath()); }
    void store(const CloudAccount& account) const
    {
        QDir().mkpath(QFileInfo(container.accountFilePath()).path());
        CloudAccount::write(container.accountFilePath(), account);
    }

private:
    std::vector<std::unique_ptr<QWidget>> sheets_;
};

TEST_F(CompanionAccountSheetTest, SaysWhoIsSignedInWhereAndSignsInAndOutByName)
{
    store(CloudAccount(CloudAccountStatus::noAccount));
    CompanionAccountSheet* shownSheet = sheet();
    EXPECT_EQ(text(shownSheet, "companion-account-status"), "mac.companion.account.notSignedIn");
    EXPECT_EQ(text(shownSheet, "companion-account-server"), "mac.companion.account.thisComputer");
    EXPECT_FALSE(showing(shownSheet, "companion-account-user"));
    EXPECT_FALSE(showing(shownSheet, "companion-account-sign-out"));
    ASSERT_TRUE(showing(shownSheet, "companion-account-sign-in"));

    // Names the account file would refuse are refused here, in words, and nothing is written.
    auto* name = child<QLineEdit>(shownSheet, "companion-account-name");
    for (const QString& refused : {QString(), QStringLiteral("   "), QStringLiteral("a\u0001b")}) {
        name->setText(refused);
        QTest::mouseClick(child<QPushButton>(shownSheet, "companion-account-sign-in"), Qt::LeftButton);
        EXPECT_TRUE(showing(shownSheet, "companion-account-error")) << qPrintable(refused);
        EXPECT_EQ(text(shownSheet, "companion-account-error"), "mac.companion.account.invalidName");
        EXPECT_EQ(stored().status, CloudAccountStatus::noAccount);
    }

    name->setText(QStringLiteral(" alice "));
    QTest::mouseClick(child<QPushButton>(shownSheet, "companion-account-sign-in"), Qt::LeftButton);
    EXPECT_EQ(stored(), CloudAccount(CloudAccountStatus::available, QStringLiteral("alice")));
    EXPECT_FALSE(showing(shownSheet, "companion-account-error"));
    EXPECT_EQ(text(shownSheet, "companion-account-status"), "mac.companion.account.signedIn");
    EXPECT_EQ(text(shownSheet, "companion-account-user"), "alice");
    EXPECT_FALSE(showing(shownSheet, "companion-account-name"));

    QTest::mouseClick(child<QPushButton>(shownSheet, "companion-account-sign-out"), Qt::LeftButton);
    EXPECT_EQ(stored().status, CloudAccountStatus::noAccount);
    EXPECT_EQ(text(shownSheet, "companion-account-status"), "mac.companion.account.notSignedIn");

    // An account on a server shows the server, never a password.
    store(CloudAccount(CloudAccountStatus::available, QStringLiteral("bob"),
                       CloudServerAddress::parse(QStringLiteral("postgresql://bob@db.example/pellora"))));
    shownSheet->reload();
    EXPECT_EQ(text(shownSheet, "companion-account-user"), "bob");
    EXPECT_TRUE(text(shownSheet, "companion-account-server").startsWith("bob@db.example:5432/pellora"))
        << qPrintable(text(shownSheet, "companion-account-server"));
}

TEST_F(CompanionAccountSheetTest, AnAccountFileThatCannotBeWrittenIsSaidInWords)
{
    // A directory where the file goes: unreadable, and no write replaces it.
    QDir().mkpath(container.accountFilePath());
    CompanionAccountSheet* shownSheet = sheet();
    EXPECT_EQ(text(shownSheet, "companion-account-status"), "mac.companion.account.unavailable");
    ASSERT_TRUE(showing(shownSheet, "companion-account-sign-out"));
    QTest::mouseClick(child<QPushButton>(shownSheet, "companion-account-sign-out"), Qt::LeftButton);
    EXPECT_TRUE(showing(shownSheet, "companion-account-error"));
    EXPECT_EQ(text(shownSheet, "companion-account-error"), "mac.companion.account.writeFailed");
    EXPECT_TRUE(QFileInfo(container.accountFilePath()).isDir());
}

TEST_F(CompanionAccountSheetTest, TheSetUpPanelsAccountButtonOpensOneSheet)
{
    const auto made = controller();
    made->session().setConnectionState(CompanionConnectionState::accountUnavailable);
    made->session().setMessageKey(QStringLiteral("companion.accountUnavailable"));
    QWidget window;
    auto* setup = new CompanionSetupPanel(made, {[] {}, nullptr}, view, &window);
    (void)setup;
    shown(&window);
    auto* account = child<QPushButton>(&window, "companion-open-account-settings");
    ASSERT_TRUE(account->isVisibleTo(&window));
    QTest::mouseClick(account, Qt::LeftButton);
    QTest::mouseClick(account, Qt::LeftButton);
    spinTurns(2);
    const QList<CompanionAccountSheet*> sheets = window.findChildren<CompanionAccountSheet*>();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_TRUE(sheets.front()->isVisible());
    EXPECT_EQ(text(sheets.front(), "companion-account-status"), "mac.companion.account.notSignedIn");
    sheets.front()->close();
}

}  // namespace
}  // namespace pellora::test
