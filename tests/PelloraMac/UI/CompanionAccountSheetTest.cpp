/*
 * Drives the companion account sheet through its widgets, found by object name, and checks both
 * the labels and the account file. A test puts an account file in place, opens a sheet, types and
 * clicks, then reads the file back from disk. Labels are compared with message keys, which is what
 * the sheet shows under this fixture. Signing in by name writes the account directly; signing in
 * to a server first passes the address and password to a check, and the account and password are
 * stored if that check does not throw.
 */
#include "PelloraMac/UI/CompanionAccountSheet.h"

#include "PelloraMac/UI/CompanionSetupPanel.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudError.h"
#include "platform/system/MemoryDeviceSecretStore.h"
#include "tests/fixtures/PelloraMac/CompanionControllerViewFixture.h"

#include <QCheckBox>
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
        // sheets_ owns the sheet, so it must not delete itself when closed; otherwise it would be
        // freed twice.
        made->setAttribute(Qt::WA_DeleteOnClose, false);
        sheets_.emplace_back(made);
        return shown(made);
    }
    static QString text(const QWidget* root, const char* name) { return child<QLabel>(root, name)->text(); }
    // Reads the file anew on each call, so it shows what reached the disk and not what the sheet
    // believes.
    CloudAccount stored() const { return CloudAccount::read(container.accountFilePath()); }
    void store(const CloudAccount& account) const
    {
        // The directory is made first, so storing does not depend on something else having created
        // it.
        QDir().mkpath(QFileInfo(container.accountFilePath()).path());
        CloudAccount::write(container.accountFilePath(), account);
    }

private:
    // As a member of the derived class this is destroyed before the base's members, so the sheets
    // go before the container and view they were built with.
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

    // The blanks around the name are trimmed before it is stored. The same sheet is used after
    // three refusals, so this also shows that a successful sign-in clears the error.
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
    // The file was changed behind the open sheet, which has to be told to read it again.
    shownSheet->reload();
    EXPECT_EQ(text(shownSheet, "companion-account-user"), "bob");
    // The stored address names no port, so the label shows PostgreSQL's default, 5432. Only the
    // start is compared, since the label may go on after the address.
    EXPECT_TRUE(text(shownSheet, "companion-account-server").startsWith("bob@db.example:5432/pellora"))
        << qPrintable(text(shownSheet, "companion-account-server"));
}

TEST_F(CompanionAccountSheetTest, AnAccountFileThatCannotBeWrittenIsSaidInWords)
{
    // A directory where the file goes: unreadable, and no write replaces it.
    QDir().mkpath(container.accountFilePath());
    CompanionAccountSheet* shownSheet = sheet();
    // An account that cannot be read is reported as unavailable, not as signed out, and signing
    // out is still offered.
    EXPECT_EQ(text(shownSheet, "companion-account-status"), "mac.companion.account.unavailable");
    ASSERT_TRUE(showing(shownSheet, "companion-account-sign-out"));
    QTest::mouseClick(child<QPushButton>(shownSheet, "companion-account-sign-out"), Qt::LeftButton);
    EXPECT_TRUE(showing(shownSheet, "companion-account-error"));
    EXPECT_EQ(text(shownSheet, "companion-account-error"), "mac.companion.account.writeFailed");
    // The failed write must leave what was at the path as it was.
    EXPECT_TRUE(QFileInfo(container.accountFilePath()).isDir());
}

TEST_F(CompanionAccountSheetTest, SignsInToAServerOnlyOnceTheServerTookTheUserAndPassword)
{
    using Code = CloudError::Code;
    struct Case {
        const char* name;
        QString address;
        QString password;
        std::optional<Code> serverAnswer;  // none: the server takes the sign-in
        const char* error;                 // none: signed in
        // Whether the server is asked at all. Input that the sheet itself turns down must not
        // reach the check.
        bool checked;
    };
    const QString address = QStringLiteral("postgresql://alice@db.example:5433/pellora");
    // The first four rows reach the server and differ in its answer: each error code there leads
    // to its own message, so a wrong password does not read like a server that is down. The last
    // three stop in the sheet, for a scheme other than postgresql, a password written into the
    // address, or no password.
    const Case cases[] = {
        {"taken", address, QStringLiteral("s3cret"), std::nullopt, nullptr, true},
        {"refused", address, QStringLiteral("wrong"), Code::notAuthenticated, "serverRefused", true},
        {"unreachable", address, QStringLiteral("s3cret"), Code::serviceUnavailable, "serverUnreachable", true},
        {"another schema", address, QStringLiteral("s3cret"), Code::internalError, "serverIncompatible", true},
        {"not a server address", QStringLiteral("https://db.example/pellora"), QStringLiteral("s3cret"), std::nullopt,
         "invalidServer", false},
        {"a password in the address", QStringLiteral("postgresql://alice:pw@db.example/pellora"),
         QStringLiteral("s3cret"), std::nullopt, "invalidServer", false},
        {"no password", address, QString(), std::nullopt, "passwordNeeded", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        store(CloudAccount(CloudAccountStatus::noAccount));
        // A new store for each row, so no password is left over from the one before. It is shared
        // with the passwords object further down, which is how the test sees what the sheet saved.
        const auto secrets = std::make_shared<MemoryDeviceSecretStore>();
        // The check captures this list by reference, so it is declared before the sheet's owner
        // and outlives the sheet.
        std::vector<std::pair<CloudServerAddress, QByteArray>> checks;
        CompanionAccountSheet::ServerAccess access{
            [&checks, answer = testCase.serverAnswer](const CloudServerAddress& server, const QByteArray& password) {
                checks.emplace_back(server, password);
                // Returning normally means that the server took the sign-in; a refusal is reported
                // by throwing.
                if (answer)
                    throw CloudError(*answer);
            },
            CloudServerPasswords(secrets)};
        auto* made = new CompanionAccountSheet(container, view, nullptr, access);
        // Owned by the loop body and not by sheets_, so this sheet is gone before the next row
        // rewrites the account file.
        const std::unique_ptr<QWidget> owner(made);
        shown(made);
        EXPECT_FALSE(showing(made, "companion-account-address"));
        child<QCheckBox>(made, "companion-account-use-server")->setChecked(true);
        ASSERT_TRUE(showing(made, "companion-account-address"));
        // The account name differs from the user in the address, which shows where each one goes:
        // _alice ends up in the stored account, alice in the server label.
        child<QLineEdit>(made, "companion-account-name")->setText(QStringLiteral("_alice"));
        child<QLineEdit>(made, "companion-account-address")->setText(testCase.address);
        child<QLineEdit>(made, "companion-account-password")->setText(testCase.password);
        QTest::mouseClick(child<QPushButton>(made, "companion-account-sign-in"), Qt::LeftButton);
        // The sign-in can still be under way when the click returns, so events are processed until
        // it is over. Reading the file or the labels earlier could catch it halfway.
        ASSERT_TRUE(spinUntil([&] { return !made->isSigningIn(); }));
        spinTurns(2);

        // Exactly one check for a row that reaches the server, so a refused sign-in is not tried
        // again.
        EXPECT_EQ(checks.size(), testCase.checked ? 1u : 0u);
        const CloudServerPasswords passwords(secrets);
        if (!testCase.error) {
            // Passwords are looked up by server address, so parsing the same text again has to
            // lead to the entry the sheet saved.
            const CloudServerAddress expected = CloudServerAddress::parse(address);
            EXPECT_EQ(stored(), CloudAccount(CloudAccountStatus::available, QStringLiteral("_alice"), expected));
            EXPECT_EQ(passwords.password(expected), QByteArray("s3cret"));
            EXPECT_EQ(checks.front().second, QByteArray("s3cret"));
            // Once saved, the password does not stay in the input field.
            EXPECT_TRUE(child<QLineEdit>(made, "companion-account-password")->text().isEmpty());
            EXPECT_TRUE(text(made, "companion-account-server").startsWith("alice@db.example:5433/pellora"));
            EXPECT_FALSE(showing(made, "companion-account-error"));
            // Signing out forgets the password with the account.
            QTest::mouseClick(child<QPushButton>(made, "companion-account-sign-out"), Qt::LeftButton);
            EXPECT_EQ(stored().status, CloudAccountStatus::noAccount);
            EXPECT_EQ(passwords.password(expected), std::nullopt);
        } else {
            // A failed sign-in leaves the account file as it was before the click.
            EXPECT_EQ(stored().status, CloudAccountStatus::noAccount);
            EXPECT_TRUE(showing(made, "companion-account-error"));
            // error holds just the end of the key: serverRefused stands for
            // mac.companion.account.serverRefused.
            EXPECT_EQ(text(made, "companion-account-error"), QStringLiteral("mac.companion.account.") + testCase.error);
            EXPECT_EQ(text(made, "companion-account-status"), "mac.companion.account.notSignedIn");
            // The button must come back after a failure, or the user could not correct the input
            // and try again.
            EXPECT_TRUE(child<QPushButton>(made, "companion-account-sign-in")->isEnabled());
        }
    }
}

TEST_F(CompanionAccountSheetTest, TheSetUpPanelsAccountButtonOpensOneSheet)
{
    const auto made = controller();
    // The state and the message are set before the panel is made, so it finds the account
    // unavailable from the start and offers the button.
    made->session().setConnectionState(CompanionConnectionState::accountUnavailable);
    made->session().setMessageKey(QStringLiteral("companion.accountUnavailable"));
    QWidget window;
    // The window is the parent and deletes the panel, so the raw pointer is not freed here.
    auto* setup = new CompanionSetupPanel(made, {[] {}, nullptr}, view, &window);
    (void)setup;
    shown(&window);
    auto* account = child<QPushButton>(&window, "companion-open-account-settings");
    ASSERT_TRUE(account->isVisibleTo(&window));
    QTest::mouseClick(account, Qt::LeftButton);
    // The second click comes while the first sheet is open and must not add another.
    QTest::mouseClick(account, Qt::LeftButton);
    spinTurns(2);
    // findChildren searches the whole tree below the window, so a sheet is counted whichever
    // widget in it is the parent.
    const QList<CompanionAccountSheet*> sheets = window.findChildren<CompanionAccountSheet*>();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_TRUE(sheets.front()->isVisible());
    EXPECT_EQ(text(sheets.front(), "companion-account-status"), "mac.companion.account.notSignedIn");
    sheets.front()->close();
}

}  // namespace
}  // namespace pellora::test
