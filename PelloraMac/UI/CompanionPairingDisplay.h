#pragma once

#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace pellora {

class CompanionRedraw;
class CompanionSession;

// The QR code and the typed code a phone pairs with, a countdown to the code's expiry and the
// button that asks the session for a fresh code. The image is made once per payload, never per
// tick, and shown only while it encodes the session's current payload.
class CompanionPairingDisplay final : public QWidget {
    Q_OBJECT

public:
    struct RenderedQR {
        CompanionPairingQR payload;
        QImage image;
    };
    using CanOfferPairing = std::function<bool()>;
    using ImageMaker = std::function<std::optional<QImage>(const CompanionPairingQR&, qreal devicePixelRatio)>;

    // `canOfferPairing` is read at each redraw; whoever owns it calls scheduleRedraw when it changes.
    CompanionPairingDisplay(std::shared_ptr<CompanionSession> session, CanOfferPairing canOfferPairing,
                            const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionPairingDisplay() override;

    // The payload the session's published status offers now, the name defaulting to "Mac".
    std::optional<CompanionPairingQR> currentQR() const;
    const std::optional<RenderedQR>& renderedQR() const { return renderedQR_; }
    bool isPublishing() const { return publishing_; }

    // Replaces the QR encoder (tests make it fail); takes effect at the next change of payload.
    void setImageMaker(ImageMaker maker) { imageMaker_ = std::move(maker); }

public slots:
    void scheduleRedraw();

private:
    void redraw();
    void render(const std::optional<CompanionPairingQR>& payload);
    void updateTimeline();
    void showCode();
    void setPublishing(bool publishing);

    std::shared_ptr<CompanionSession> session_;
    CanOfferPairing canOfferPairing_;
    const CompanionViewEnvironment& environment_;
    ImageMaker imageMaker_;
    CompanionRedraw* redraw_;

    bool publishing_ = false;
    bool rendered_ = false;  // the render step ran at least once
    std::optional<CompanionPairingQR> renderedFor_;
    std::optional<RenderedQR> renderedQR_;

    QWidget* timeline_;
    QLabel* image_;
    QLabel* code_;
    QLabel* countdown_;
    QLabel* expired_;
    QPushButton* show_;
};

}  // namespace pellora
