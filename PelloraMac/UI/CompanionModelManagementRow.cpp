/*
 * Shows one model with its size, its download, its check and its deletion, and lets the user start
 * these. The constructor creates the widgets for every state, and redraw() then shows those that
 * fit the installer's status and the files on disk. Starting a download or deleting goes through
 * confirm(), which opens at most one dialog of each kind per row and hands the action to the
 * controller. Pausing goes straight to the installer.
 */
#include "PelloraMac/UI/CompanionModelManagementRow.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionConfirmation.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;
using Status = CompanionModelInstaller::Status;
using FailureCase = CompanionModelInstallerFailure::Case;

namespace {

// Only a full disk and the network have texts of their own; the other failures share one. Without
// a default case the compiler can point out a new failure that isn't handled here.
QString failureWord(FailureCase failure)
{
    switch (failure) {
    case FailureCase::insufficientSpace: return QStringLiteral("diskFull");
    case FailureCase::network: return QStringLiteral("downloadNetwork");
    case FailureCase::invalidManifest:
    case FailureCase::invalidModel:
    case FailureCase::storage: break;
    }
    return QStringLiteral("modelInvalid");
}

}  // namespace

// The environment is kept by reference and must outlive the row. The model is the row's own copy,
// and its name, size and unverified hint are written once here, not at each redraw.
CompanionModelManagementRow::CompanionModelManagementRow(std::shared_ptr<CompanionMacController> controller,
                                                         CompanionModelDescriptor model,
                                                         const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), model_(std::move(model)), environment_(environment),
      redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    const QString id = model_.id;
    setObjectName(QStringLiteral("companion-model-") + id);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    QLabel* name = CompanionWidgets::label(this, QStringLiteral("companion-model-name-") + id, Font::callout);
    CompanionWidgets::setFont(name, Font::callout, true);
    name->setText(model_.displayName);
    installedLabel_ = CompanionWidgets::label(this, QStringLiteral("companion-model-installed-") + id, Font::caption,
                                              Tone::secondary);
    installedLabel_->setText(environment_.text(QStringLiteral("mac.companion.modelInstalled")));
    installedLabel_->setWordWrap(false);
    delete_ = CompanionWidgets::button(this, QStringLiteral("companion-delete-") + id,
                                       environment_.text(QStringLiteral("mac.companion.deleteModel")), Font::caption);
    CompanionWidgets::setColor(delete_, CompanionSymbols::warningColor());
    header->addWidget(name, 1);
    header->addWidget(installedLabel_);
    header->addWidget(delete_);
    layout->addLayout(header);

    size_ = CompanionWidgets::label(this, QStringLiteral("companion-model-size-") + id, Font::caption, Tone::secondary);
    size_->setText(sizeText());
    layout->addWidget(size_);
    if (!model_.isVerified) {
        QLabel* unverified = CompanionWidgets::label(this, QStringLiteral("companion-model-unverified-") + id,
                                                     Font::caption, Tone::secondary);
        unverified->setText(environment_.text(QStringLiteral("mac.companion.modelUnverifiedHint")));
        layout->addWidget(unverified);
    }
    failure_ = CompanionWidgets::label(this, QStringLiteral("companion-model-failure-") + id, Font::caption);
    CompanionWidgets::setColor(failure_, CompanionSymbols::warningColor());
    layout->addWidget(failure_);

    downloading_ = new QWidget(this);
    downloading_->setObjectName(QStringLiteral("companion-model-downloading-") + id);
    auto* downloadingLayout = new QVBoxLayout(downloading_);
    downloadingLayout->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(downloading_);
    progress_->setObjectName(QStringLiteral("companion-model-progress-") + id);
    // Steps of a tenth of a percent, so that the bar of a large download still moves visibly
    // between whole percents.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setAccessibleName(environment_.text(QStringLiteral("mac.companion.downloading")));
    auto* progressLine = new QHBoxLayout;
    percent_ = CompanionWidgets::label(downloading_, QStringLiteral("companion-model-percent-") + id, Font::caption);
    percent_->setWordWrap(false);
    QFont digits = percent_->font();
    // Only the families are taken from the system's fixed-width font; the caption's size stays.
    // Digits of equal width keep the transfer text beside them from shifting as the number
    // changes.
    digits.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    percent_->setFont(digits);
    pause_ = CompanionWidgets::button(downloading_, QStringLiteral("companion-pause-") + id,
                                      environment_.text(QStringLiteral("mac.companion.pauseDownload")), Font::caption);
    transfer_ = CompanionWidgets::label(downloading_, QStringLiteral("companion-model-transfer-") + id, Font::caption,
                                        Tone::secondary);
    transfer_->setWordWrap(false);
    progressLine->addWidget(percent_);
    progressLine->addWidget(transfer_);
    progressLine->addStretch(1);
    progressLine->addWidget(pause_);
    downloadingLayout->addWidget(progress_);
    downloadingLayout->addLayout(progressLine);
    layout->addWidget(downloading_);

    verifying_ = new QWidget(this);
    verifying_->setObjectName(QStringLiteral("companion-model-verifying-") + id);
    auto* verifyingLayout = new QHBoxLayout(verifying_);
    verifyingLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(verifying_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(48);
    const QString verifyingText = environment_.text(QStringLiteral("mac.companion.verifying"));
    spinner->setAccessibleName(verifyingText);
    QLabel* verifyingLabel = CompanionWidgets::label(verifying_, QString(), Font::caption);
    verifyingLabel->setText(verifyingText);
    verifyingLayout->addWidget(spinner);
    verifyingLayout->addWidget(verifyingLabel, 1);
    layout->addWidget(verifying_);

    pausedHint_
        = CompanionWidgets::label(this, QStringLiteral("companion-model-paused-") + id, Font::caption, Tone::secondary);
    pausedHint_->setText(environment_.text(QStringLiteral("mac.companion.downloadPausedHint")));
    layout->addWidget(pausedHint_);
    // Created without a text: redraw() sets it to download or resume, depending on the status.
    download_ = CompanionWidgets::button(this, QStringLiteral("companion-download-") + id, QString(), Font::caption);
    layout->addWidget(download_, 0, Qt::AlignLeft);

    connect(delete_, &QPushButton::clicked, this, &CompanionModelManagementRow::confirmDelete);
    connect(download_, &QPushButton::clicked, this, &CompanionModelManagementRow::confirmDownload);
    // The installer is looked up at the click rather than kept, since the controller's set of
    // installers can change during the row's life.
    connect(pause_, &QPushButton::clicked, this, [this] { controller_->installer(model_).pause(); });
    redraw();
}

CompanionModelManagementRow::~CompanionModelManagementRow() = default;

bool CompanionModelManagementRow::installed() const
{
    // An installer that reports ready settles it. Otherwise the disk decides, because a model's
    // files can be in place while its installer has another status or isn't in the set.
    const auto found = controller_->installers().find(model_.id);
    if (found != controller_->installers().end() && found->second->status() == Status::ready)
        return true;
    return CompanionModelInstaller::isInstalled(model_.revision, controller_->installationRoot());
}

QString CompanionModelManagementRow::memoryText() const
{
    return environment_.text(QStringLiteral("mac.companion.recommendedMemory"), model_.recommendedMemoryGigabytes);
}

QString CompanionModelManagementRow::sizeText() const
{
    return environment_.formatter().byteCount(model_.totalBytes()) + QStringLiteral(" \u00B7 ") + memoryText();
}

void CompanionModelManagementRow::scheduleRedraw()
{
    redraw_->schedule();
}

void CompanionModelManagementRow::redraw()
{
    // Fetched anew at each redraw and not kept, for the same reason as at the pause button.
    const CompanionModelInstaller& installer = controller_->installer(model_);
    const bool isInstalled = installed();
    const bool busy = controller_->isModelBusy();
    const Status status = installer.status();

    installedLabel_->setVisible(isInstalled);
    delete_->setVisible(isInstalled);
    // Deleting is blocked while any model work runs, not just this row's, since the busy state is
    // the controller's as a whole.
    delete_->setEnabled(!busy);

    const std::optional<FailureCase> failure = installer.failure();
    failure_->setVisible(failure.has_value());
    // The text is changed only for a present failure; an old one may remain in the label, which is
    // hidden then.
    if (failure)
        failure_->setText(environment_.text(QStringLiteral("mac.companion.") + failureWord(*failure)));

    downloading_->setVisible(status == Status::downloading);
    if (status == Status::downloading) {
        // The bar, the percentage and the byte count all use this one limited value, so they can't
        // contradict each other or pass the end.
        const double fraction = std::clamp(installer.progress(), 0.0, 1.0);
        // A progress of 0.4567 becomes 456.7 and is rounded to 457 of 1000.
        progress_->setValue(int(std::lround(fraction * 1000)));
        percent_->setText(environment_.formatter().percent(fraction));
        // The installer gives a fraction, but the estimate works with bytes: 0.25 of 4,000,000,000
        // bytes is a sample of 1,000,000,000. The time comes from the environment's clock.
        estimate_.sample(qint64(fraction * double(model_.totalBytes())), model_.totalBytes(), environment_.clock.now());
        transfer_->setText(estimate_.text(environment_));
    } else {
        // Earlier samples are dropped as soon as the download isn't running, so the time spent in
        // a pause doesn't count in the estimate after it is resumed.
        estimate_.reset();
    }
    verifying_->setVisible(status == Status::verifying);
    // Offered when nothing runs and no files are installed, so also after a failure. A paused
    // download whose model is installed all the same shows neither the button nor the hint.
    const bool offersDownload = status != Status::downloading && status != Status::verifying && !isInstalled;
    pausedHint_->setVisible(offersDownload && status == Status::paused);
    download_->setVisible(offersDownload);
    const QString key = status == Status::paused ? QStringLiteral("mac.companion.resumeDownload")
                                                 : QStringLiteral("mac.companion.download");
    const QString text = environment_.text(key);
    download_->setText(CompanionWidgets::buttonText(text));
    // The plain text goes to screen readers, while the button shows the version prepared for
    // buttons.
    download_->setAccessibleName(text);
    // Still visible but disabled in a preview session and while the controller is busy with a
    // model.
    download_->setEnabled(!controller_->session().isPreview() && !busy);
}

void CompanionModelManagementRow::confirmDownload()
{
    const QString message = model_.displayName + QLatin1Char('\n')
        + environment_.formatter().byteCount(model_.totalBytes()) + QLatin1Char('\n') + memoryText();
    // The action holds the controller and the model's id instead of this row, so it still works if
    // the row is gone by the time the user confirms.
    confirm(&CompanionModelManagementRow::confirmsDownload_, QStringLiteral("companion-download-confirmation-"),
            QStringLiteral("companion.pairing.downloadConfirm"), message,
            {environment_.text(QStringLiteral("mac.companion.download")), QMessageBox::AcceptRole,
             [controller = controller_, id = model_.id] { controller->downloadModel(id); }});
}

void CompanionModelManagementRow::confirmDelete()
{
    const QString message
        = model_.displayName + QLatin1Char('\n') + environment_.text(QStringLiteral("mac.companion.deleteModelHint"));
    // Uses a flag of its own, so an open download question doesn't block this one. Its action
    // doesn't depend on the row either.
    confirm(&CompanionModelManagementRow::deletesModel_, QStringLiteral("companion-delete-confirmation-"),
            QStringLiteral("mac.companion.deleteModelTitle"), message,
            {environment_.text(QStringLiteral("mac.companion.deleteModel")), QMessageBox::DestructiveRole,
             [controller = controller_, id = model_.id] { controller->deleteModel(id); }});
}

// Shared by both questions. The flag is passed as a pointer to a member, so one function can guard
// either dialog and reset the right flag afterwards.
void CompanionModelManagementRow::confirm(bool CompanionModelManagementRow::*flag, const QString& name,
                                          const QString& titleKey, const QString& message,
                                          CompanionConfirmation::Action confirmed)
{
    if (this->*flag)
        return;
    // Set before the dialog is opened, so a second click in the meantime finds it and returns.
    this->*flag = true;
    // The row can be destroyed while the dialog is open. The guarded pointer is null then, and the
    // last callback leaves the flag alone.
    QPointer<CompanionModelManagementRow> self(this);
    CompanionConfirmation::open(
        this, name + model_.id, environment_.text(titleKey), message,
        {{environment_.text(QStringLiteral("mac.companion.back")), QMessageBox::RejectRole, nullptr},
         std::move(confirmed)},
        [self, flag] {
            if (self) {
                self.data()->*flag = false;
                // The state may have changed while the question was open, so the row reads it
                // afresh.
                self->scheduleRedraw();
            }
        });
}

}  // namespace pellora
