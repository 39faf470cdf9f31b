#include "PelloraMac/UI/CompanionAccountSheet.h"

#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileSystem.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

namespace {

QString key(const char* part)
{
    return QStringLiteral("mac.companion.account.") + QLatin1String(part);
}

}  // namespace

CompanionAccountSheet::CompanionAccountSheet(CloudContainer& container, const CompanionViewEnvironment& environment,
                                             QWidget* parent)
    : QDialog(parent), container_(container), environment_(environment)
{
    setObjectName(QStringLiteral("companion-account-sheet"));
    setWindowTitle(environment_.text(key("title")));
    setAttribute(Qt::WA_DeleteOnClose);
    // Wide enough for a status and a server address on one line in every language.
    setMinimumWidth(400);
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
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
    userLabel_ = qobject_cast<QLabel*>(form->labelForField(user_));
    server_ = row("server", "companion-account-server");
    column->addLayout(form);

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("companion-account-name"));
    name_->setAccessibleName(environment_.text(key("name")));
    name_->setPlaceholderText(environment_.text(key("name")));
    name_->setMaxLength(255);
    column->addWidget(name_);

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
    buttons->addButton(signIn_, QDialogButtonBox::ActionRole);
    buttons->addButton(signOut_, QDialogButtonBox::ActionRole);
    buttons->addButton(done, QDialogButtonBox::AcceptRole);
    column->addWidget(buttons);

    connect(signIn_, &QPushButton::clicked, this, &CompanionAccountSheet::signIn);
    connect(name_, &QLineEdit::returnPressed, this, &CompanionAccountSheet::signIn);
    connect(signOut_, &QPushButton::clicked, this, &CompanionAccountSheet::signOut);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // A sign-in from the command line or another process shows here too.
    connect(&container_, &CloudContainer::accountChanged, this, &CompanionAccountSheet::reload);
    reload();
}

CompanionAccountSheet* CompanionAccountSheet::open(CloudContainer& container,
                                                   const CompanionViewEnvironment& environment, QWidget* parent)
{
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
    signIn_->setVisible(!signedIn);
    signOut_->setVisible(signedIn || account.status != CloudAccountStatus::noAccount);
}

void CompanionAccountSheet::signIn()
{
    const QString name = name_->text().trimmed();
    if (!CloudAccount::isValidUserRecordName(name)) {
        showError("invalidName");
        return;
    }
    if (!write(CloudAccount(CloudAccountStatus::available, name)))
        return;
    name_->clear();
}

void CompanionAccountSheet::signOut()
{
    write(CloudAccount(CloudAccountStatus::noAccount));
}

bool CompanionAccountSheet::write(const CloudAccount& account)
{
    const QString path = container_.accountFilePath();
    try {
        FileSystem::createDirectories(QFileInfo(path).path(), FileSystem::DirectoryPermissions::OwnerOnly);
        CloudAccount::write(path, account);
    } catch (const Error&) {
        showError("writeFailed");
        return false;
    }
    error_->hide();
    reload();
    return true;
}

void CompanionAccountSheet::showError(const char* part)
{
    error_->setText(environment_.text(key(part)));
    error_->show();
}

}  // namespace pellora
