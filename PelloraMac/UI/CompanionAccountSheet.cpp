/*
 * Lets the user sign in to or out of the cloud account, with the account file as the one source of
 * what is shown. Both sign-in paths and the sign-out end in write(), which stores the account and
 * then calls reload() to set the texts and the visible fields from the file. A server sign-in
 * first goes through signInToServer(), which checks the address and password on a worker thread
 * and comes back to write() only on success. Meanwhile signingIn_ blocks a second attempt and
 * setSigningIn() locks the inputs.
 */
#include "PelloraMac/UI/CompanionAccountSheet.h"

#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/PostgresCloudBackend.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/StartDetached.h"
#include "platform/system/CloudAccountSignIn.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

namespace {

// Expands a short part to the full text key: key("title") gives "mac.companion.account.title".
// showError() passes its argument through here too, so the strings serverFailure() returns are key
// parts, not words to display.
QString key(const char* part)
{
    return QStringLiteral("mac.companion.account.") + QLatin1String(part);
}

// The words for a server check that failed.
const char* serverFailure(const std::exception_ptr& error)
{
    using Code = CloudError::Code;
    // Only two CloudError codes have words of their own. Other codes, and exceptions that are no
    // CloudError at all, fall through to serverUnreachable.
    const auto* cloud = as<CloudError>(error);
    if (cloud && cloud->errorCase() == Code::notAuthenticated)
        return "serverRefused";
    if (cloud && cloud->errorCase() == Code::internalError)
        return "serverIncompatible";
    return "serverUnreachable";
}

}  // namespace

CompanionAccountSheet::ServerAccess CompanionAccountSheet::ServerAccess::standard()
{
    // The check captures nothing and gets its inputs as arguments, so a worker thread can run it
    // without reaching into the sheet.
    return {[](const CloudServerAddress& address, const QByteArray& password) {
                PostgresCloudBackend::checkSignIn(address, password);
            },
            CloudServerPasswords::standard(StandardPaths::fromEnvironment())};
}

CompanionAccountSheet::CompanionAccountSheet(CloudContainer& container, const CompanionViewEnvironment& environment,
                                             QWidget* parent, ServerAccess server)
    : QDialog(parent), container_(container), environment_(environment), serverAccess_(std::move(server))
{
    setObjectName(QStringLiteral("companion-account-sheet"));
    setWindowTitle(environment_.text(key("title")));
    // Closing deletes the sheet, even while a server check is running; the coroutine in
    // signInToServer() therefore tests its stop token before it uses the sheet again.
    setAttribute(Qt::WA_DeleteOnClose);
    // Wide enough for a status and a server address on one line in every language.
    setMinimumWidth(400);
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    // Adds a caption and a value label as one form row and returns the value label, whose text
    // reload() fills in.
    const auto row = [&](const char* labelKey, const char* objectName) {
        QLabel* value = CompanionWidgets::label(this, QString::fromLatin1(objectName));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // One line each: the sheet grows to the longest instead of cutting a status short.
        value->setWordWrap(false);
        QLabel* label = CompanionWidgets::label(this, QString::fromLatin1(objectName) + QStringLiteral("-label"),
                                                Font::body, Tone::secondary);
        label->setText(environment_.text(key(labelKey)));
        label->setWordWrap(false);
        label->setBuddy(value);
        form->addRow(label, value);
        return value;
    };
    status_ = row("status", "companion-account-status");
    user_ = row("name", "companion-account-user");
    // reload() hides the caption together with the user name, so the caption row() made is looked
    // up through its field and kept.
    userLabel_ = qobject_cast<QLabel*>(form->labelForField(user_));
    server_ = row("server", "companion-account-server");
    column->addLayout(form);

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("companion-account-name"));
    name_->setAccessibleName(environment_.text(key("name")));
    name_->setPlaceholderText(environment_.text(key("name")));
    name_->setMaxLength(255);
    column->addWidget(name_);

    useServer_ = new QCheckBox(environment_.text(key("useServer")), this);
    useServer_->setObjectName(QStringLiteral("companion-account-use-server"));
    column->addWidget(useServer_);
    // One container holds the address, certificate and password inputs, so that showing, hiding or
    // disabling it acts on all of them at once.
    serverFields_ = new QWidget(this);
    serverFields_->setObjectName(QStringLiteral("companion-account-server-fields"));
    auto* serverForm = new QFormLayout(serverFields_);
    serverForm->setContentsMargins(0, 0, 0, 0);
    serverForm->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    const auto field = [&](const char* labelKey, const char* objectName) {
        auto* edit = new QLineEdit(serverFields_);
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setAccessibleName(environment_.text(key(labelKey)));
        QLabel* label = CompanionWidgets::label(
            serverFields_, QString::fromLatin1(objectName) + QStringLiteral("-label"), Font::body, Tone::secondary);
        label->setText(environment_.text(key(labelKey)));
        label->setWordWrap(false);
        label->setBuddy(edit);
        return std::pair{label, edit};
    };
    const auto [addressLabel, address] = field("serverAddress", "companion-account-address");
    address_ = address;
    address_->setPlaceholderText(QStringLiteral("postgresql://user@host:5432/pellora"));
    address_->setMaxLength(2048);
    serverForm->addRow(addressLabel, address_);
    const auto [caLabel, caFile] = field("caFile", "companion-account-ca-file");
    caFile_ = caFile;
    caFile_->setMaxLength(4096);
    auto* caRow = new QHBoxLayout;
    caRow->addWidget(caFile_, 1);
    QPushButton* choose = CompanionWidgets::button(serverFields_, QStringLiteral("companion-account-choose-ca"),
                                                   environment_.text(key("chooseFile")));
    caRow->addWidget(choose);
    serverForm->addRow(caLabel, caRow);
    const auto [passwordLabel, password] = field("password", "companion-account-password");
    password_ = password;
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(1024);
    serverForm->addRow(passwordLabel, password_);
    // The check box starts unchecked and toggled fires only on a change, so the first state has to
    // be set by hand.
    serverFields_->setVisible(false);
    column->addWidget(serverFields_);
    connect(useServer_, &QCheckBox::toggled, serverFields_, &QWidget::setVisible);
    connect(choose, &QPushButton::clicked, this, [this] {
        // Cancelling the dialog returns an empty string, and the path already in the field then
        // stays.
        const QString chosen = QFileDialog::getOpenFileName(this, environment_.text(key("caFile")), caFile_->text());
        if (!chosen.isEmpty())
            caFile_->setText(chosen);
    });

    error_ = CompanionWidgets::label(this, QStringLiteral("companion-account-error"), Font::caption);
    CompanionWidgets::setColor(error_, CompanionSymbols::warningColor());
    error_->hide();
    column->addWidget(error_);

    auto* buttons = new QDialogButtonBox(this);
    signIn_
        = CompanionWidgets::button(this, QStringLiteral("companion-account-sign-in"), environment_.text(key("signIn")));
    signOut_ = CompanionWidgets::button(this, QStringLiteral("companion-account-sign-out"),
                                        environment_.text(key("signOut")));
    QPushButton* done
        = CompanionWidgets::button(this, QStringLiteral("companion-account-done"), environment_.text(key("done")));
    // Buttons with ActionRole neither accept nor reject the dialog, so the sheet stays open to
    // show the new status or an error.
    buttons->addButton(signIn_, QDialogButtonBox::ActionRole);
    buttons->addButton(signOut_, QDialogButtonBox::ActionRole);
    buttons->addButton(done, QDialogButtonBox::AcceptRole);
    column->addWidget(buttons);

    connect(signIn_, &QPushButton::clicked, this, &CompanionAccountSheet::signIn);
    connect(name_, &QLineEdit::returnPressed, this, &CompanionAccountSheet::signIn);
    connect(password_, &QLineEdit::returnPressed, this, &CompanionAccountSheet::signIn);
    connect(signOut_, &QPushButton::clicked, this, &CompanionAccountSheet::signOut);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // A sign-in from the command line or another process shows here too.
    connect(&container_, &CloudContainer::accountChanged, this, &CompanionAccountSheet::reload);
    // Runs last because it writes to nearly every widget made above.
    reload();
}

CompanionAccountSheet* CompanionAccountSheet::open(CloudContainer& container,
                                                   const CompanionViewEnvironment& environment, QWidget* parent)
{
    // The sheet is made a direct child of the top-level window, whichever widget inside it asked,
    // and that is where an open one is searched for. With no parent there is nowhere to search, so
    // each call makes a new sheet.
    QWidget* window = parent ? parent->window() : nullptr;
    auto* sheet = window ? window->findChild<CompanionAccountSheet*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!sheet)
        sheet = new CompanionAccountSheet(container, environment, window);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
    return sheet;
}

void CompanionAccountSheet::reload()
{
    // The status comes from the file and not from what was last written here, so a change made by
    // another process shows in the same way.
    const CloudAccount account = CloudAccount::read(container_.accountFilePath());
    const bool signedIn = account.status == CloudAccountStatus::available;
    switch (account.status) {
    case CloudAccountStatus::available: status_->setText(environment_.text(key("signedIn"))); break;
    case CloudAccountStatus::noAccount: status_->setText(environment_.text(key("notSignedIn"))); break;
    default: status_->setText(environment_.text(key("unavailable"))); break;
    }
    user_->setText(signedIn ? account.userRecordName : QString());
    userLabel_->setVisible(signedIn);
    user_->setVisible(signedIn);
    server_->setText(account.server ? account.server->displayName() : environment_.text(key("thisComputer")));
    name_->setVisible(!signedIn);
    useServer_->setVisible(!signedIn);
    // The box keeps its check mark while signed in, so both conditions count: the fields return
    // after a sign-out if the box is still checked.
    serverFields_->setVisible(!signedIn && useServer_->isChecked());
    signIn_->setVisible(!signedIn);
    // An account that is neither available nor absent can be signed out as well. Sign In and Sign
    // Out then both show, as signedIn is false.
    signOut_->setVisible(signedIn || account.status != CloudAccountStatus::noAccount);
}

void CompanionAccountSheet::signIn()
{
    // A server check is still running; a second one would compete with it for the same account
    // file.
    if (signingIn_)
        return;
    const QString name = name_->text().trimmed();
    if (!CloudAccount::isValidUserRecordName(name)) {
        showError("invalidName");
        return;
    }
    if (useServer_->isChecked()) {
        signInToServer(name);
        return;
    }
    // Without a server the account is written at once, with no password. The name is cleared only
    // on success, so after a failure it is still there to try again.
    if (!write(CloudAccount(CloudAccountStatus::available, name)))
        return;
    name_->clear();
}

void CompanionAccountSheet::signInToServer(const QString& name)
{
    CloudAccount account(CloudAccountStatus::available, name);
    try {
        const QString ca = caFile_->text().trimmed();
        // A certificate field holding only spaces trims to empty and is passed as nullopt, meaning
        // no certificate was given; " /tmp/ca.pem " is passed as "/tmp/ca.pem". An address that
        // cannot be used throws here, before the password is looked at or the inputs are locked.
        account.server = CloudAccountSignIn::serverAddress(address_->text().trimmed(),
                                                           ca.isEmpty() ? std::nullopt : std::optional(ca));
    } catch (const CloudError&) {
        showError("invalidServer");
        return;
    }
    // Unlike the name, address and certificate path, the password is not trimmed: spaces at its
    // ends are part of it.
    const QByteArray password = password_->text().toUtf8();
    if (password.isEmpty()) {
        showError("passwordNeeded");
        return;
    }
    setSigningIn(true);
    // The coroutine captures copies of the account, password and check function, so it does not
    // read them from the fields again after the wait. The inner lambda, which runs on the worker,
    // captures only such copies and never the sheet, because widgets belong to the main thread.
    startDetached(this, "server sign-in",
                  [this, account, password, check = serverAccess_.check](std::stop_token stop) -> QCoro::Task<void> {
                      auto checking = settled(
                          runBlocking([check, server = *account.server, password] { check(server, password); }));
                      // settled() hands a thrown exception back as checked.error, so success and
                      // failure both resume here and the stop test comes before either is handled.
                      const Settled<void> checked = co_await std::move(checking);
                      if (stop.stop_requested())
                          co_return;
                      // Comes before the result is shown: it unlocks the inputs and puts back the
                      // status text that "signingIn" had replaced. Leaving it out on one path
                      // would make signIn() return early from then on.
                      setSigningIn(false);
                      if (checked.error) {
                          showError(serverFailure(checked.error));
                          co_return;
                      }
                      // The account is stored only after the server has accepted the password. If
                      // storing fails, write() has shown why and both fields keep their text.
                      if (write(account, password)) {
                          name_->clear();
                          password_->clear();
                      }
                  });
}

void CompanionAccountSheet::signOut()
{
    // The result is not needed, as write() has already shown the error or reloaded the sheet.
    write(CloudAccount(CloudAccountStatus::noAccount));
}

bool CompanionAccountSheet::write(const CloudAccount& account, const std::optional<QByteArray>& password)
{
    try {
        // Both failures, a password that was not kept and a thrown Error, return before reload(),
        // so the error stays visible and the fields stay as they were.
        if (CloudAccountSignIn::write(container_.accountFilePath(), account, password, serverAccess_.passwords)
            == CloudAccountSignIn::Outcome::passwordNotKept) {
            showError("passwordNotKept");
            return false;
        }
    } catch (const Error&) {
        showError("writeFailed");
        return false;
    }
    error_->hide();
    // Shows the new state at once instead of waiting for accountChanged.
    reload();
    return true;
}

void CompanionAccountSheet::setSigningIn(bool signingIn)
{
    signingIn_ = signingIn;
    // Disabling serverFields_ disables its children too, so the address, certificate, password and
    // file button need no entries here.
    for (QWidget* input : std::initializer_list<QWidget*>{name_, useServer_, serverFields_, signIn_})
        input->setEnabled(!signingIn);
    if (signingIn) {
        error_->hide();
        status_->setText(environment_.text(key("signingIn")));
    } else {
        reload();
    }
}

void CompanionAccountSheet::showError(const char* part)
{
    error_->setText(environment_.text(key(part)));
    error_->show();
}

}  // namespace pellora
