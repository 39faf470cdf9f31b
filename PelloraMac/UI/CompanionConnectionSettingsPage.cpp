/*
 * Shows the cloud status, the registered devices or this Mac's pairing, and a way to add a device.
 * Signals from the controller, the session and its worker lead to scheduleRedraw(); redraw() then
 * sorts the current state into one Pairing value, and showPairing() rebuilds the changing widgets
 * only when that value differs from the one shown. Disconnecting does not touch the widgets
 * itself: confirmDisconnect() starts the work on the controller, and the page follows through the
 * signals.
 */
#include "PelloraMac/UI/CompanionConnectionSettingsPage.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionAccountSheet.h"
#include "PelloraMac/UI/CompanionConfirmation.h"
#include "PelloraMac/UI/CompanionPairingDisplay.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionRegisteredDeviceList.h"
#include "PelloraMac/UI/CompanionSessionRefresh.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/foundation/StartDetached.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

namespace {

// Only these two messages bring up the account settings button; redraw() hides it for the others.
bool offersAccountSettings(const QString& messageKey)
{
    return messageKey == QLatin1String("companion.accountUnavailable")
        || messageKey == QLatin1String("companion.quotaExceeded");
}

}  // namespace

// Makes the parts that stay for the life of the page. Whatever depends on the pairing state is
// left to showPairing(), which the closing redraw() reaches, so the sections it fills must exist
// by then.
CompanionConnectionSettingsPage::CompanionConnectionSettingsPage(std::shared_ptr<CompanionMacController> controller,
                                                                 const CompanionViewEnvironment& environment,
                                                                 QWidget* parent)
    : CompanionSettingsPage(QStringLiteral("mac-settings-connection"), parent), controller_(std::move(controller)),
      environment_(environment), redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    CompanionSession& session = controller_->session();
    QGroupBox* cloud = addSection(QStringLiteral("mac-settings-cloud"), environment_.text(QStringLiteral("iCloud")));
    message_ = CompanionWidgets::label(cloud, QStringLiteral("mac-companion-cloud-message"));
    auto* buttons = new QHBoxLayout;
    QPushButton* refresh = CompanionWidgets::button(cloud, QStringLiteral("mac-companion-cloud-refresh"),
                                                    environment_.text(QStringLiteral("mac.companion.refresh")));
    accountSettings_ = CompanionWidgets::button(cloud, QStringLiteral("mac-companion-open-account-settings"),
                                                environment_.text(QStringLiteral("mac.companion.openAccountSettings")));
    buttons->addWidget(refresh);
    buttons->addWidget(accountSettings_);
    buttons->addStretch(1);
    rowsOf(cloud)->addWidget(message_);
    rowsOf(cloud)->addLayout(buttons);
    connect(refresh, &QPushButton::clicked, this,
            [this] { CompanionSessionRefresh::start(controller_.get(), controller_->sharedSession()); });
    connect(accountSettings_, &QPushButton::clicked, this, [this] {
        CompanionAccountSheet::open(controller_->session().environment().container, environment_, this);
    });

    // A primary Mac lists its devices and gets no pairing section, which is why showPairing()
    // tests pairingSection_ before filling it.
    if (session.isPrimary()) {
        QGroupBox* devices = addSection(QStringLiteral("mac-settings-devices"),
                                        environment_.text(QStringLiteral("mac.companion.devices.title")));
        rowsOf(devices)->addWidget(new CompanionRegisteredDeviceList(controller_, environment_, devices));
    } else {
        pairingSection_ = addSection(QStringLiteral("mac-settings-pairing"),
                                     environment_.text(QStringLiteral("mac.companion.pairingTitle")));
    }
    addDeviceSection_ = addSection(QStringLiteral("mac-settings-add-device"),
                                   environment_.text(QStringLiteral("mac.companion.devices.add")));

    // The loop needs signals of one and the same pointer type, so a signal with other parameters
    // or from another class needs its own connect, as the worker's does below.
    for (const auto signal :
         {&CompanionMacController::changingSettingsChanged, &CompanionMacController::preparingChanged,
          &CompanionMacController::modelOperationChanged})
        connect(controller_.get(), signal, this, &CompanionConnectionSettingsPage::scheduleRedraw);
    for (const auto signal :
         {&CompanionSession::messageKeyChanged, &CompanionSession::cacheChanged, &CompanionSession::pendingChanged,
          &CompanionSession::macClientSessionsChanged, &CompanionSession::isDisconnectingMacChanged,
          &CompanionSession::connectionStateChanged, &CompanionSession::isStoppedChanged})
        connect(&session, signal, this, &CompanionConnectionSettingsPage::scheduleRedraw);
    connect(&session.worker(), &CompanionMacWorker::modelReadyChanged, this,
            &CompanionConnectionSettingsPage::scheduleRedraw);
    // Draws directly rather than through the schedule, so the page is filled when the constructor
    // returns.
    redraw();
}

CompanionConnectionSettingsPage::~CompanionConnectionSettingsPage() = default;

CompanionConnectionSettingsPage::Pairing CompanionConnectionSettingsPage::pairingOf(
    const CompanionMacController& controller)
{
    // The order of the tests decides when several hold: a selected Mac that also has a pending
    // disconnect counts as paired, and disconnectPending is reached only once it is no longer
    // selected.
    if (controller.session().isPrimary())
        return Pairing::primary;
    if (controller.isSelectedMac())
        return Pairing::paired;
    if (controller.session().hasPendingDisconnect())
        return Pairing::disconnectPending;
    return Pairing::unpaired;
}

void CompanionConnectionSettingsPage::scheduleRedraw()
{
    redraw_->schedule();
}

void CompanionConnectionSettingsPage::redraw()
{
    const CompanionSession& session = controller_->session();
    message_->setText(environment_.text(session.messageKey()));
    accountSettings_->setVisible(offersAccountSettings(session.messageKey()));

    const Pairing pairing = pairingOf(*controller_);
    // Rebuilding on each signal would replace a pairing display while someone is using it. When
    // cacheChanged arrives and the Mac is still paired, for example, the widgets stay and only the
    // message and button states below are updated.
    if (pairing != shownPairing_)
        showPairing(pairing);
    // The button exists only in the paired state; showPairing() leaves the pointer null in the
    // others.
    if (disconnect_)
        disconnect_->setEnabled(!controller_->changingSettings() && !session.isDisconnectingMac());
    // Displays are looked up by type at any depth, as one may sit in either section. One that
    // showPairing() has just hidden is still found until its deferred deletion runs.
    for (CompanionPairingDisplay* display : findChildren<CompanionPairingDisplay*>())
        display->scheduleRedraw();
}

CompanionPairingDisplay* CompanionConnectionSettingsPage::makePairingDisplay(QWidget* parent)
{
    // The callback holds the controller weakly, so a display does not keep it alive through this
    // function; once the controller is gone, the answer is that no pairing can be offered.
    return new CompanionPairingDisplay(
        controller_->sharedSession(),
        [weak = std::weak_ptr<CompanionMacController>(controller_)] {
            const std::shared_ptr<CompanionMacController> controller = weak.lock();
            return controller && controller->canOfferPairing();
        },
        environment_, parent);
}

// Each place gets a fresh pairing display when what it shows changes.
void CompanionConnectionSettingsPage::showPairing(Pairing pairing)
{
    shownPairing_ = pairing;
    // Goes through the addresses of the two members so that each can be set to null. Hiding comes
    // first because deleteLater() waits for the event loop, and the old content would otherwise
    // show beside the new until then.
    for (QWidget** content : {&pairingContent_, &addDeviceContent_}) {
        if (*content) {
            (*content)->hide();
            (*content)->deleteLater();
            *content = nullptr;
        }
    }
    // The button was a child of the content just given up, so the pointer must be dropped before
    // redraw() tests it.
    disconnect_ = nullptr;

    if (pairingSection_) {
        pairingContent_ = new QWidget(pairingSection_);
        pairingContent_->setObjectName(QStringLiteral("mac-settings-pairing-content"));
        auto* layout = new QVBoxLayout(pairingContent_);
        layout->setContentsMargins(0, 0, 0, 0);
        // Only unpaired puts a pairing display in this section. When paired, the display belongs
        // to the add-device section below.
        switch (pairing) {
        case Pairing::paired: {
            QLabel* paired = CompanionWidgets::label(pairingContent_, QStringLiteral("mac-companion-paired"));
            paired->setText(environment_.text(QStringLiteral("mac.companion.pairedDevices")));
            disconnect_ = CompanionWidgets::button(pairingContent_, QStringLiteral("mac-companion-disconnect"),
                                                   environment_.text(QStringLiteral("mac.companion.disconnect")));
            CompanionWidgets::setColor(disconnect_, CompanionSymbols::warningColor());
            connect(disconnect_, &QPushButton::clicked, this, &CompanionConnectionSettingsPage::confirmDisconnect);
            layout->addWidget(paired);
            layout->addWidget(disconnect_, 0, Qt::AlignLeft);
            break;
        }
        case Pairing::disconnectPending: {
            QLabel* pending
                = CompanionWidgets::label(pairingContent_, QStringLiteral("mac-companion-disconnect-pending"));
            pending->setText(environment_.text(QStringLiteral("mac.companion.disconnectPending")));
            layout->addWidget(pending);
            break;
        }
        case Pairing::unpaired: layout->addWidget(makePairingDisplay(pairingContent_)); break;
        case Pairing::primary: break;
        }
        CompanionSettingsPage::rowsOf(pairingSection_)->addWidget(pairingContent_);
    }

    // At most one pairing display is made per state: primary and paired get it here, unpaired gets
    // it in the pairing section, and disconnectPending gets none, with this section hidden.
    const bool addsDevice = pairing == Pairing::primary || pairing == Pairing::paired;
    addDeviceSection_->setVisible(addsDevice);
    if (addsDevice) {
        addDeviceContent_ = makePairingDisplay(addDeviceSection_);
        CompanionSettingsPage::rowsOf(addDeviceSection_)->addWidget(addDeviceContent_);
    }
}

void CompanionConnectionSettingsPage::confirmDisconnect()
{
    // Keeps a second click from opening another confirmation; the closed callback at the end
    // clears the flag, whichever button was chosen.
    if (confirmsDisconnect_)
        return;
    confirmsDisconnect_ = true;
    const QString title = environment_.text(QStringLiteral("mac.companion.disconnect"));
    // The closed callback runs after the chosen action, and the guarded pointer reads as null if
    // the page has been deleted by then.
    QPointer<CompanionConnectionSettingsPage> self(this);
    CompanionConfirmation::open(
        this, QStringLiteral("mac-companion-disconnect-confirmation"), title,
        environment_.text(QStringLiteral("mac.companion.disconnectHint")),
        {{title, QMessageBox::DestructiveRole,
          [weak = std::weak_ptr<CompanionMacController>(controller_), context = controller_.get()] {
              // The task is started on the controller and captures nothing of the page, so the
              // disconnect does not depend on the settings page staying open.
              startDetached(context, "disconnect", [weak]() -> QCoro::Task<void> {
                  // The locked pointer lives across the co_await and keeps the controller alive
                  // until disconnectMac() has finished. If the controller is already gone, the
                  // task ends without doing anything.
                  if (const std::shared_ptr<CompanionMacController> controller = weak.lock()) {
                      QCoro::Task<void> disconnecting = controller->disconnectMac();
                      co_await std::move(disconnecting);
                  }
              });
          }},
         {environment_.text(QStringLiteral("common.cancel")), QMessageBox::RejectRole, nullptr}},
        [self] {
            if (self)
                self->confirmsDisconnect_ = false;
        });
}

}  // namespace pellora
