/*
 * Lays out three setup steps and keeps them in line with the controller, which holds nearly all
 * the state shown. Controller and installer changes arrive at scheduleRedraw(), and redraw() then
 * reads everything afresh, sets the marks and visibility, and passes on to redrawOffer() and the
 * pairing display. Clicks go the other way: a confirmed offer starts a download through the
 * controller, and a cloud check runs as a task bound to it. Both can finish after the panel is
 * gone, so their callbacks reach the panel through a QPointer.
 */
#include "PelloraMac/UI/CompanionSetupPanel.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionAccountSheet.h"
#include "PelloraMac/UI/CompanionConfirmation.h"
#include "PelloraMac/UI/CompanionControllerObserver.h"
#include "PelloraMac/UI/CompanionPairingDisplay.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionSymbolMark.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/foundation/StartDetached.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

namespace {

constexpr int markSize = 18;

// Builds the object names of a step and its parts: step 2 with "-mark" gives
// companion-setup-step-2-mark, and an empty part names the row itself.
QString setupName(int step, const char* part)
{
    return QStringLiteral("companion-setup-step-%1%2").arg(step).arg(QLatin1String(part));
}

using InstallerStatus = CompanionModelInstaller::Status;

// The size in whole megabytes, as the offer names it ("984 MB").
qint64 roundedToMegabytes(qint64 bytes)
{
    // Adding half a megabyte before the integer division rounds to the nearest one: 983,600,000
    // becomes 984,000,000, and 983,400,000 becomes 983,000,000.
    return (bytes + 500'000) / 1'000'000 * 1'000'000;
}

}  // namespace

// Members are initialised in declaration order, so redraw_ exists before the observer whose
// callback uses it. redraw() dereferences the widgets built in the body, so it must not run until
// the body has created them all.
CompanionSetupPanel::CompanionSetupPanel(std::shared_ptr<CompanionMacController> controller, Actions actions,
                                         const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), actions_(std::move(actions)), environment_(environment),
      redraw_(new CompanionRedraw(this, [this] { redraw(); })), observer_(new CompanionControllerObserver(
                                                                    controller_, [this] { scheduleRedraw(); }, this))
{
    setObjectName(QStringLiteral("companion-setup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    QLabel* intro
        = CompanionWidgets::label(this, QStringLiteral("companion-setup-intro"), Font::callout, Tone::secondary);
    intro->setText(environment_.text(QStringLiteral("mac.companion.setupHint")));
    layout->addWidget(intro);

    // The array order is fixed: redraw() matches these entries by index with its own list of
    // finished steps. Each detail builder also fills the member pointers that redraw() uses later.
    steps_[0] = addStep(1, "cloudTitle", cloudDetail());
    steps_[1] = addStep(2, "modelTitle", modelDetail());
    // The pairing display asks this callback whether pairing can be offered. A weak pointer keeps
    // the callback from owning the controller, and the answer is false once the controller is
    // gone.
    const std::weak_ptr<CompanionMacController> weak = controller_;
    pairing_ = new CompanionPairingDisplay(
        controller_->sharedSession(),
        [weak] {
            const std::shared_ptr<CompanionMacController> held = weak.lock();
            return held && held->canOfferPairing();
        },
        environment_);
    steps_[2] = addStep(3, "startTitle", pairing_);
    for (const Step& step : steps_)
        layout->addWidget(step.row);

    notice_ = CompanionWidgets::label(this, QStringLiteral("companion-setup-notice"), Font::caption);
    CompanionWidgets::setColor(notice_, CompanionSymbols::warningColor());
    layout->addWidget(notice_);

    auto* privacy = new QWidget(this);
    privacy->setObjectName(QStringLiteral("companion-setup-privacy"));
    auto* privacyRow = new QHBoxLayout(privacy);
    privacyRow->setContentsMargins(0, 0, 0, 0);
    privacyRow->setSpacing(6);
    auto* lock = new CompanionSymbolMark(privacy, QStringLiteral("companion-setup-privacy-symbol"), 14);
    lock->setSymbol(QStringLiteral("lock"));
    QLabel* privacyText = CompanionWidgets::label(privacy, QStringLiteral("companion-setup-privacy-text"),
                                                  Font::caption, Tone::secondary);
    privacyText->setText(environment_.text(QStringLiteral("mac.companion.privacy")));
    privacyRow->addWidget(lock, 0, Qt::AlignTop);
    privacyRow->addWidget(privacyText, 1);
    layout->addWidget(privacy);

    // The whole panel is at the small control size, the model picker's and the pairing display's
    // buttons too: one panel, one button size.
    for (QPushButton* button : findChildren<QPushButton*>())
        CompanionWidgets::setFont(button, Font::caption);

    // The first draw is made directly, so marks, texts and hidden parts are right before any
    // change is reported.
    redraw();
}

CompanionSetupPanel::~CompanionSetupPanel() = default;

// Makes one row with the mark on the left and the title above the given detail widget on the
// right. The returned pointers are owned by the panel through Qt parenting, so Step itself frees
// nothing.
CompanionSetupPanel::Step CompanionSetupPanel::addStep(int number, const char* titlePart, QWidget* detail)
{
    Step step;
    step.row = new QWidget(this);
    step.row->setObjectName(setupName(number, ""));
    auto* row = new QHBoxLayout(step.row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    step.mark = new CompanionSymbolMark(step.row, setupName(number, "-mark"), markSize);
    row->addWidget(step.mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    QLabel* title = CompanionWidgets::label(step.row, setupName(number, "-title"), Font::callout);
    CompanionWidgets::setFont(title, Font::callout, true);
    title->setText(environment_.text(QStringLiteral("mac.companion.") + QLatin1String(titlePart)));
    column->addWidget(title);
    // The detail may come with another parent or none, as the pairing display does; from here the
    // row owns it.
    detail->setParent(step.row);
    column->addWidget(detail);
    row->addLayout(column, 1);
    return step;
}

// Creates the message and the two buttons without deciding which are shown; redraw() does that
// from the session's state.
QWidget* CompanionSetupPanel::cloudDetail()
{
    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("companion-setup-cloud"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    cloudMessage_ = CompanionWidgets::label(detail, QStringLiteral("companion-setup-cloud-message"), Font::caption,
                                            Tone::secondary);
    column->addWidget(cloudMessage_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    accountSettings_ = CompanionWidgets::button(detail, QStringLiteral("companion-open-account-settings"),
                                                environment_.text(QStringLiteral("mac.companion.openAccountSettings")),
                                                Font::caption);
    checkCloud_
        = CompanionWidgets::button(detail, QStringLiteral("companion-check-cloud"),
                                   environment_.text(QStringLiteral("mac.companion.checkCloud")), Font::caption);
    buttons->addWidget(accountSettings_);
    buttons->addWidget(checkCloud_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(accountSettings_, &QPushButton::clicked, this, [this] {
        CompanionAccountSheet::open(controller_->session().environment().container, environment_, this);
    });
    connect(checkCloud_, &QPushButton::clicked, this, &CompanionSetupPanel::checkCloud);
    return detail;
}

QWidget* CompanionSetupPanel::modelDetail()
{
    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("companion-setup-model"));
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The picker factory is optional and may also return null; in both cases the step still has
    // the offer and the button that leads to the settings.
    if (actions_.modelPicker) {
        if (QWidget* picker = actions_.modelPicker(detail))
            column->addWidget(picker);
    }
    column->addWidget(offerDetail(detail));
    QPushButton* manage = CompanionWidgets::button(
        detail, QStringLiteral("companion-manage-models"),
        environment_.text(QStringLiteral("mac.companion.manageModels")) + QChar(0x2026), Font::caption);
    column->addWidget(manage, 0, Qt::AlignLeft);
    connect(manage, &QPushButton::clicked, this, [this] {
        if (actions_.openSettings)
            actions_.openSettings();
    });
    return detail;
}

// Builds the download offer once for the default model, with the button, bar, status and failure
// stacked together. redrawOffer() later shows the parts that fit the installer's state.
QWidget* CompanionSetupPanel::offerDetail(QWidget* parent)
{
    offer_ = new QWidget(parent);
    offer_->setObjectName(QStringLiteral("companion-setup-offer"));
    auto* column = new QVBoxLayout(offer_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const CompanionModelDescriptor& model = controller_->catalog().defaultModel();
    // The button names the size rounded to whole megabytes, while the confirmation passes the
    // exact byte total to the formatter.
    const QString text = KitLocalization::formatted(
        environment_.text(QStringLiteral("mac.companion.downloadDefaultModel")),
        {model.displayName, environment_.formatter().byteCount(roundedToMegabytes(model.totalBytes()))},
        environment_.locale.currentLocale());
    offerButton_ = CompanionWidgets::button(offer_, QStringLiteral("companion-setup-offer-download"),
                                            CompanionWidgets::buttonText(text), Font::caption);
    // The accessible name takes the formatted text itself, not the form that buttonText() returns
    // for the button's face.
    offerButton_->setAccessibleName(text);
    offerProgress_ = new QProgressBar(offer_);
    offerProgress_->setObjectName(QStringLiteral("companion-setup-offer-progress"));
    // The bar counts in thousandths, so it can move in steps of a tenth of a percent.
    offerProgress_->setRange(0, 1000);
    offerProgress_->setTextVisible(false);
    offerProgress_->setAccessibleName(environment_.text(QStringLiteral("mac.companion.downloading")));
    offerStatus_ = CompanionWidgets::label(offer_, QStringLiteral("companion-setup-offer-status"), Font::caption,
                                           Tone::secondary);
    offerFailure_ = CompanionWidgets::label(offer_, QStringLiteral("companion-setup-offer-failure"), Font::caption);
    CompanionWidgets::setColor(offerFailure_, CompanionSymbols::warningColor());
    column->addWidget(offerButton_, 0, Qt::AlignLeft);
    column->addWidget(offerProgress_);
    column->addWidget(offerStatus_);
    column->addWidget(offerFailure_);
    connect(offerButton_, &QPushButton::clicked, this, &CompanionSetupPanel::confirmOffer);
    CompanionModelInstaller& installer = controller_->installer(model);
    // The three signals can share one loop because they have the same member pointer type. They
    // lead to a scheduled redraw, not a direct one.
    for (const auto signal : {&CompanionModelInstaller::statusChanged, &CompanionModelInstaller::progressChanged,
                              &CompanionModelInstaller::failureChanged})
        connect(&installer, signal, this, &CompanionSetupPanel::scheduleRedraw);
    return offer_;
}

// Asks before downloading. The flag lets one confirmation be open at a time, and the closing
// callback clears it whichever button was chosen.
void CompanionSetupPanel::confirmOffer()
{
    if (confirmsOffer_)
        return;
    confirmsOffer_ = true;
    // Copied, not referenced, so the values used here do not depend on the catalog's own object.
    const CompanionModelDescriptor model = controller_->catalog().defaultModel();
    const QString message = model.displayName + QLatin1Char('\n')
        + environment_.formatter().byteCount(model.totalBytes()) + QLatin1Char('\n')
        + environment_.text(QStringLiteral("mac.companion.recommendedMemory"), model.recommendedMemoryGigabytes);
    // The confirmation may close after the panel has been destroyed; the closing callback then
    // finds a null pointer and does nothing. The accept action does not use the panel at all: it
    // holds the controller and the model's id itself.
    QPointer<CompanionSetupPanel> self(this);
    CompanionConfirmation::open(
        this, QStringLiteral("companion-setup-offer-confirmation"),
        environment_.text(QStringLiteral("companion.pairing.downloadConfirm")), message,
        {{environment_.text(QStringLiteral("mac.companion.back")), QMessageBox::RejectRole, nullptr},
         {environment_.text(QStringLiteral("mac.companion.download")), QMessageBox::AcceptRole,
          [controller = controller_, id = model.id] { controller->downloadAndSelectModel(id); }}},
        [self] {
            if (self) {
                self->confirmsOffer_ = false;
                self->scheduleRedraw();
            }
        });
}

// Shown while no model is usable and no downloaded one is installed, with a real catalog.
void CompanionSetupPanel::redrawOffer()
{
    const bool offers
        = !controller_->usesFallbackCatalog() && !controller_->isModelReady() && controller_->installedModels().empty();
    offer_->setVisible(offers);
    // A hidden offer needs no further work, and the installer is not looked up for it.
    if (!offers)
        return;
    const CompanionModelDescriptor& model = controller_->catalog().defaultModel();
    const CompanionModelInstaller& installer = controller_->installer(model);
    const InstallerStatus status = installer.status();
    // Verifying counts as running: the button gives way to the bar in both states. When paused,
    // the bar goes and the button returns, with the status line still shown.
    const bool running = status == InstallerStatus::downloading || status == InstallerStatus::verifying;
    offerButton_->setVisible(!running);
    // The button stays visible but disabled while the controller is busy with a model or the
    // session is a preview.
    offerButton_->setEnabled(!controller_->isModelBusy() && !controller_->session().isPreview());
    offerProgress_->setVisible(running);
    offerStatus_->setVisible(running || status == InstallerStatus::paused);
    // The clamp keeps the bar and the percentage within their range whatever the installer
    // reports. A progress of 0.4567 gives 456.7 thousandths, which rounds to a bar value of 457.
    const double fraction = std::clamp(installer.progress(), 0.0, 1.0);
    offerProgress_->setValue(int(std::lround(fraction * 1000)));
    if (status == InstallerStatus::downloading) {
        // The estimate takes bytes, so they are worked back from the fraction: 0.25 of 984,000,000
        // is sampled as 246,000,000. Each redraw during a download adds a sample with the clock's
        // current time.
        offerEstimate_.sample(qint64(fraction * double(model.totalBytes())), model.totalBytes(),
                              environment_.clock.now());
        offerStatus_->setText(environment_.formatter().percent(fraction) + QStringLiteral(" \u00B7 ")
                              + offerEstimate_.text(environment_));
    } else {
        // Dropping the samples outside a download keeps the time spent paused out of the next
        // estimate.
        offerEstimate_.reset();
        // States other than paused fall to the verifying text, but unless the installer really is
        // verifying the label is hidden, so it is not seen.
        offerStatus_->setText(environment_.text(status == InstallerStatus::paused
                                                    ? QStringLiteral("mac.companion.downloadPausedHint")
                                                    : QStringLiteral("mac.companion.verifying")));
    }
    const std::optional<CompanionModelInstallerFailure::Case> failure = installer.failure();
    // The failure is shown independently of the status, so it can stand beside the button that
    // starts the download again.
    offerFailure_->setVisible(failure.has_value());
    if (failure)
        offerFailure_->setText(
            environment_.text(QStringLiteral("mac.companion.") + CompanionModelInstallerFailure::keySuffix(*failure)));
}

// The entry point for change signals and callbacks; it leaves the moment of drawing to redraw_.
void CompanionSetupPanel::scheduleRedraw()
{
    redraw_->schedule();
}

// Derives the whole panel from current state rather than from what changed, so it can be called at
// any time and repeatedly.
void CompanionSetupPanel::redraw()
{
    const CompanionSession& session = controller_->session();
    // A stopped session counts as not connected even if its connection state still says connected.
    const bool connected = !session.isStopped() && session.connectionState() == CompanionConnectionState::connected;
    // The order must match steps_: cloud, model, pairing. The steps are judged separately, so a
    // later one can be ticked before an earlier one.
    const std::array<bool, 3> done{connected, controller_->isModelReady(), controller_->isSelectedMac()};
    // An unfinished step shows its number, one more than its index: index 1 asks for "2.circle".
    // It is given no colour, so it is drawn in the palette's text colour, while the tick is green.
    for (std::size_t index = 0; index < steps_.size(); ++index) {
        if (done[index])
            steps_[index].mark->setSymbol(QStringLiteral("checkmark.circle.fill"), CompanionSymbols::successColor());
        else
            steps_[index].mark->setSymbol(QStringLiteral("%1.circle").arg(index + 1));
    }

    cloudMessage_->setText(environment_.text(session.messageKey()));
    // The account button appears for this one message only; the check button is there whenever the
    // session is not connected.
    accountSettings_->setVisible(session.messageKey() == QLatin1String("companion.accountUnavailable"));
    checkCloud_->setVisible(!connected);
    // Set again here so that a redraw in the middle of a check leaves the button disabled.
    checkCloud_->setEnabled(!checkingAccount_);

    const std::optional<QString>& notice = controller_->noticeKey();
    // The controller gives only the end of the text key, and the common prefix is added here. No
    // notice hides the label.
    notice_->setVisible(notice.has_value());
    if (notice)
        notice_->setText(environment_.text(QStringLiteral("mac.companion.") + *notice));

    redrawOffer();
    // The pairing display draws its own content, so it is told to refresh along with the panel.
    pairing_->scheduleRedraw();
}

// Runs one check at a time; a second call returns while the flag is set. The flag is raised before
// the task starts, so even a task that finished at once would lower it afterwards.
void CompanionSetupPanel::checkCloud()
{
    if (checkingAccount_)
        return;
    setCheckingAccount(true);
    QPointer<CompanionSetupPanel> view(this);
    // The task holds the session weakly until it runs, then strongly for the length of the
    // refresh. If the session has already gone, the refresh is skipped.
    const std::weak_ptr<CompanionSession> weakSession = controller_->sharedSession();
    // Bound to the controller, not to this panel: closing the menu does not stop the check.
    startDetached(controller_.get(), "cloud check", [view, weakSession](std::stop_token) -> QCoro::Task<void> {
        if (const std::shared_ptr<CompanionSession> session = weakSession.lock()) {
            const CompanionSession::Task refresh = session->refresh();
            // An exception must not leave the coroutine here, or the flag below would stay set and
            // the button disabled.
            try {
                co_await refresh;
            } catch (...) {
                // The outcome shows in the session's message and connection state.
            }
        }
        // Reached after a successful refresh, a caught exception or a missing session, so the
        // button comes back in all three cases if the panel still exists.
        if (view)
            view->setCheckingAccount(false);
    });
}

// Updates the button together with the flag, without waiting for a redraw.
void CompanionSetupPanel::setCheckingAccount(bool checking)
{
    checkingAccount_ = checking;
    checkCloud_->setEnabled(!checkingAccount_);
}

}  // namespace pellora
