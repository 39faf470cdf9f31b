/*
 * Shows one paired phone and sends its two commands, the automatic switch and the disconnect, to
 * that phone's session. Session signals and a new request count schedule a redraw(), which copies
 * the session's state into the widgets. Both commands run through change(), which raises
 * changing_, starts the operation detached from the row and redraws when it returns. The row may
 * be deleted while a command or a confirmation is open, so their callbacks hold it by QPointer and
 * test it first.
 */
#include "PelloraMac/UI/CompanionRegisteredDeviceRow.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionConfirmation.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/foundation/StartDetached.h"
#include "platform/foundation/Uuid.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

// The session must not be null, and the environment is kept by reference, so it must outlive the
// row.
CompanionRegisteredDeviceRow::CompanionRegisteredDeviceRow(std::shared_ptr<CompanionSession> session,
                                                           const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), environment_(environment),
      redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    title_ = CompanionWidgets::label(this, QStringLiteral("mac-companion-device-title"), Font::headline);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    count_ = CompanionWidgets::label(this, QStringLiteral("mac-companion-device-request-count"), Font::caption,
                                     Tone::secondary);
    automatic_ = CompanionWidgets::checkBox(this, QStringLiteral("mac-companion-device-automatic"),
                                            environment_.text(QStringLiteral("mac.companion.devices.automatic")));
    pendingLine_
        = CompanionWidgets::label(this, QStringLiteral("mac-companion-device-pending"), Font::caption, Tone::secondary);
    pendingLine_->setText(environment_.text(QStringLiteral("companion.mobile.settingsPending")));
    disconnect_ = CompanionWidgets::button(this, QStringLiteral("mac-companion-device-disconnect"),
                                           environment_.text(QStringLiteral("mac.companion.devices.disconnect")));
    CompanionWidgets::setColor(disconnect_, CompanionSymbols::warningColor());
    layout->addWidget(title_);
    layout->addWidget(count_);
    layout->addWidget(automatic_);
    layout->addWidget(pendingLine_);
    layout->addWidget(disconnect_, 0, Qt::AlignLeft);

    connect(automatic_, &QCheckBox::clicked, this, &CompanionRegisteredDeviceRow::automaticClicked);
    connect(disconnect_, &QPushButton::clicked, this, &CompanionRegisteredDeviceRow::confirmDisconnect);
    // Several of these signals in one event-loop turn still cause only one redraw.
    CompanionSession* observed = session_.get();
    for (const auto signal : {&CompanionSession::clientIdentityChanged, &CompanionSession::pendingChanged,
                              &CompanionSession::isStoppedChanged, &CompanionSession::connectionStateChanged,
                              &CompanionSession::isDisconnectingMacChanged, &CompanionSession::cacheChanged,
                              &CompanionSession::automaticOverrideChanged})
        connect(observed, signal, this, &CompanionRegisteredDeviceRow::scheduleRedraw);
    // Called directly, so the row is filled before it first appears.
    redraw();
}

CompanionRegisteredDeviceRow::~CompanionRegisteredDeviceRow() = default;

QString CompanionRegisteredDeviceRow::identifier(const CompanionSession& session)
{
    const std::optional<CompanionClientIdentity>& identity = session.clientIdentity();
    return QStringLiteral("mac-companion-device-") + (identity ? Uuid::text(identity->id) : QStringLiteral("unknown"));
}

// An equal count asks for no redraw; a first count of 0 is already on the label from the
// constructor. For a new one requestCount() answers at once, while the label follows on a later
// turn.
void CompanionRegisteredDeviceRow::setRequestCount(int count)
{
    if (requestCount_ == count)
        return;
    requestCount_ = count;
    scheduleRedraw();
}

// One reason is enough: a change started here, a queued control command, a stopped session, or any
// connection state but connected. A running disconnect is not among them; redraw() adds that for
// the button alone.
bool CompanionRegisteredDeviceRow::isDisabled() const
{
    return changing_ || session_->hasPendingControlCommand() || session_->isStopped()
        || session_->connectionState() != CompanionConnectionState::connected;
}

void CompanionRegisteredDeviceRow::scheduleRedraw()
{
    redraw_->schedule();
}

void CompanionRegisteredDeviceRow::redraw()
{
    const CompanionSession& session = *session_;
    // Set on every redraw because the identity can arrive later, which turns the "unknown" suffix
    // into the phone's id.
    setObjectName(identifier(session));
    const std::optional<CompanionClientIdentity>& identity = session.clientIdentity();
    title_->setVisible(identity.has_value());
    if (identity)
        title_->setText(identity->displayName + QStringLiteral(" \u00B7 ") + identity->shortID());
    count_->setText(environment_.text(QStringLiteral("mac.companion.devices.requestCount"), requestCount_));
    const bool disabled = isDisabled();
    {
        // Keeps the box silent while the session's state is copied into it. The row listens to
        // clicked, which setChecked does not emit, so no command is sent from here.
        const QSignalBlocker quiet(automatic_);
        automatic_->setChecked(CompanionMacController::automaticEnabled(session));
    }
    automatic_->setEnabled(!disabled);
    pendingLine_->setVisible(session.hasPendingControlCommand());
    disconnect_->setEnabled(!disabled && !session.isDisconnectingMac());
}

// The operation is copied into the coroutine, as that can outlive this call. The flag is raised
// before the start, so a redraw by the caller already finds the controls disabled while the
// operation runs.
template <typename Operation>
void CompanionRegisteredDeviceRow::change(const char* what, Operation operation)
{
    changing_ = true;
    QPointer<CompanionRegisteredDeviceRow> row(this);
    // Bound to the session: closing the window does not stop the change.
    startDetached(session_.get(), what,
                  [row, weak = std::weak_ptr<CompanionSession>(session_), operation]() -> QCoro::Task<void> {
                      // The weak pointer means that a waiting task does not keep the session
                      // alive. Once locked, the strong one lasts across the await, so the session
                      // stays until the operation returns; if it is gone already, the operation is
                      // skipped.
                      if (const std::shared_ptr<CompanionSession> session = weak.lock()) {
                          QCoro::Task<void> running = operation(*session);
                          co_await std::move(running);
                      }
                      // Checked only after the await, since the list may have deleted the row
                      // meanwhile. The direct redraw enables the controls again if nothing else
                      // holds them disabled.
                      if (row) {
                          row->changing_ = false;
                          row->redraw();
                      }
                  });
}

// The click has already flipped the box, so the redraw puts back the value the session reports. It
// comes after change() so that it sees the raised flag.
void CompanionRegisteredDeviceRow::automaticClicked(bool enabled)
{
    change("phone automatic switch", [enabled](CompanionSession& session) { return session.setAutomatic(enabled); });
    redraw();  // the switch shows the state, not the click, until the command is queued
}

// confirmsDisconnect_ allows one question at a time: a second click returns early until the last
// callback lowers the flag. Only the destructive button starts the disconnect; cancel has no
// action of its own.
void CompanionRegisteredDeviceRow::confirmDisconnect()
{
    if (confirmsDisconnect_)
        return;
    confirmsDisconnect_ = true;
    const QString title = environment_.text(QStringLiteral("mac.companion.devices.disconnect"));
    QPointer<CompanionRegisteredDeviceRow> self(this);
    CompanionConfirmation::open(
        this, QStringLiteral("mac-companion-device-disconnect-confirmation"), title,
        environment_.text(QStringLiteral("mac.companion.devices.disconnectHint")),
        {{title, QMessageBox::DestructiveRole,
          [self] {
              // The phone may have left the list while the question was open, and its row with it;
              // then nothing is sent.
              if (self) {
                  self->change("phone disconnect", [](CompanionSession& session) { return session.disconnectMac(); });
                  self->redraw();
              }
          }},
         {environment_.text(QStringLiteral("common.cancel")), QMessageBox::RejectRole, nullptr}},
        [self] {
            if (self)
                self->confirmsDisconnect_ = false;
        });
}

}  // namespace pellora
