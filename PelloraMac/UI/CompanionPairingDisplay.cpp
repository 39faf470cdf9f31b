/*
 * Shows the pairing payload from the session's published status as a QR image with a typed code
 * and a countdown. Work is split by cost: a redraw compares payloads and re-encodes the image only
 * when they differ, while a clock tick just refreshes visibility and the remaining time. Both read
 * the status afresh, so a tick that falls between a status change and its redraw hides the
 * outdated image. The button starts a renewal on the session, and a new challenge comes back
 * through the session's status signal.
 */
#include "PelloraMac/UI/CompanionPairingDisplay.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/UI/CompanionQRImage.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/foundation/StartDetached.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

// The session must not be null: its signal is connected here and the first redraw reads its
// status. The environment is held by reference and must outlive this widget.
CompanionPairingDisplay::CompanionPairingDisplay(std::shared_ptr<CompanionSession> session,
                                                 CanOfferPairing canOfferPairing,
                                                 const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), canOfferPairing_(std::move(canOfferPairing)),
      environment_(environment), imageMaker_(&CompanionQRImage::make),
      redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    setObjectName(QStringLiteral("companion-pairing"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    QLabel* waiting = CompanionWidgets::label(this, QStringLiteral("companion-pairing-waiting"), Font::caption);
    waiting->setText(environment_.text(QStringLiteral("companion.pairing.waiting")));
    QLabel* sameAccount = CompanionWidgets::label(this, QStringLiteral("companion-pairing-same-account"), Font::caption,
                                                  Tone::secondary);
    sameAccount->setText(environment_.text(QStringLiteral("companion.device.sameAccount")));
    layout->addWidget(waiting);
    layout->addWidget(sameAccount);

    timeline_ = new QWidget(this);
    timeline_->setObjectName(QStringLiteral("companion-pairing-timeline"));
    auto* timelineLayout = new QVBoxLayout(timeline_);
    timelineLayout->setContentsMargins(0, 0, 0, 0);
    timelineLayout->setSpacing(8);
    image_ = new QLabel(timeline_);
    image_->setObjectName(QStringLiteral("companion-pairing-qr"));
    image_->setFixedSize(CompanionQRImage::logicalSize, CompanionQRImage::logicalSize);
    image_->setAlignment(Qt::AlignCenter);
    image_->setAccessibleName(environment_.text(QStringLiteral("companion.pairing.scan")));
    code_ = CompanionWidgets::label(timeline_, QStringLiteral("companion-pairing-code"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 1.25);
    code_->setFont(mono);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    countdown_ = CompanionWidgets::label(timeline_, QStringLiteral("companion-pairing-countdown"), Font::caption);
    expired_ = CompanionWidgets::label(timeline_, QStringLiteral("companion-pairing-expired"), Font::caption);
    expired_->setText(environment_.text(QStringLiteral("companion.pairing.expired")));
    timelineLayout->addWidget(image_, 0, Qt::AlignHCenter);
    // Centred under the centred code image, as one block.
    for (QLabel* line : {code_, countdown_, expired_}) {
        line->setAlignment(Qt::AlignHCenter);
        timelineLayout->addWidget(line);
    }
    layout->addWidget(timeline_);

    show_ = CompanionWidgets::button(this, QStringLiteral("mac-companion-pairing-show"),
                                     environment_.text(QStringLiteral("companion.pairing.show")));
    layout->addWidget(show_, 0, Qt::AlignLeft);
    connect(show_, &QPushButton::clicked, this, &CompanionPairingDisplay::showCode);

    connect(session_.get(), &CompanionSession::pairingStatusChanged, this, &CompanionPairingDisplay::scheduleRedraw);
    // A hidden view skips the tick's work; no image is made here in either case.
    connect(&environment_.ticker, &CompanionTicker::ticked, this, [this] {
        if (isVisible())
            updateTimeline();
    });
    redraw();
}

CompanionPairingDisplay::~CompanionPairingDisplay() = default;

// Empty when there is no status or the status carries no challenge. The typed code and the expiry
// are not part of the payload, so a status that changes only those does not lead to a new image.
std::optional<CompanionPairingQR> CompanionPairingDisplay::currentQR() const
{
    const std::optional<CompanionStatus>& status = session_->pairingStatus();
    if (!status || !status->pairingChallenge)
        return std::nullopt;
    return CompanionPairingQR{status->macID, status->displayName.value_or(QStringLiteral("Mac")),
                              status->pairingChallenge->nonce};
}

void CompanionPairingDisplay::scheduleRedraw()
{
    redraw_->schedule();
}

void CompanionPairingDisplay::redraw()
{
    const std::optional<CompanionPairingQR> payload = currentQR();
    // Without the flag, a first pass with no payload would compare equal to the initial empty
    // value and count as already rendered.
    if (!rendered_ || payload != renderedFor_)
        render(payload);
    // An empty callback means pairing may be offered; a renewal in progress disables the button in
    // either case.
    show_->setEnabled(!publishing_ && (!canOfferPairing_ || canOfferPairing_()));
    updateTimeline();
}

// The payload is remembered before the encoder runs, so a failed encoding is not repeated at each
// redraw: it is tried again once the payload changes. Until then the typed code can still be shown
// without an image.
void CompanionPairingDisplay::render(const std::optional<CompanionPairingQR>& payload)
{
    rendered_ = true;
    renderedFor_ = payload;
    renderedQR_.reset();
    image_->clear();
    if (!payload)
        return;
    if (std::optional<QImage> image = imageMaker_(*payload, devicePixelRatioF())) {
        renderedQR_ = RenderedQR{*payload, std::move(*image)};
        image_->setPixmap(QPixmap::fromImage(renderedQR_->image));
    }
}

void CompanionPairingDisplay::updateTimeline()
{
    const std::optional<CompanionStatus>& status = session_->pairingStatus();
    const std::optional<CompanionPairingChallenge> challenge = status ? status->pairingChallenge : std::nullopt;
    timeline_->setVisible(challenge.has_value());
    if (!challenge)
        return;
    const Date now = environment_.clock.now();
    const bool valid = challenge->isValid(now);
    const std::optional<CompanionPairingQR> payload = currentQR();
    // The image needs both a valid challenge and a match with the current payload; the code and
    // the countdown depend on validity alone.
    image_->setVisible(valid && renderedQR_ && renderedQR_->payload == payload);
    code_->setVisible(valid);
    countdown_->setVisible(valid);
    expired_->setVisible(!valid);
    if (valid) {
        code_->setText(challenge->code);
        // The same instant decides validity and the time left, so the two agree: a challenge
        // expiring 90 seconds after now passes 90 to the formatter.
        countdown_->setText(LocaleFormatter::minutesAndSeconds(challenge->expiresAt.secondsSince(now)));
    }
}

void CompanionPairingDisplay::showCode()
{
    if (publishing_)
        return;
    // Set before the task starts, so a renewal that ends at once still clears the flag last.
    setPublishing(true);
    // The renewal may outlast this widget. The guarded pointer turns null when the widget is
    // destroyed and is checked again after the wait.
    QPointer<CompanionPairingDisplay> view(this);
    std::weak_ptr<CompanionSession> weakSession = session_;
    // Bound to the session, not to this view: closing the menu does not stop the renewal.
    startDetached(session_.get(), "pairing renewal", [view, weakSession](std::stop_token) -> QCoro::Task<void> {
        // Locked for the length of the renewal, so the session stays alive across the wait.
        if (const std::shared_ptr<CompanionSession> session = weakSession.lock()) {
            QCoro::Task<void> renewal = session->renewPairingStatus();
            co_await renewal;
        }
        if (view)
            view->setPublishing(false);
    });
}

// Updates the button directly instead of waiting for a scheduled redraw, so it is disabled as soon
// as the press is handled.
void CompanionPairingDisplay::setPublishing(bool publishing)
{
    publishing_ = publishing;
    show_->setEnabled(!publishing_ && (!canOfferPairing_ || canOfferPairing_()));
}

}  // namespace pellora
