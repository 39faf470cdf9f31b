/*
 * Tests a widget that shows a pairing challenge as a QR image, a code and a countdown, together
 * with the encoder that draws the image. Most tests put a status holding a challenge on a session,
 * build the display over that session and look up its parts by object name. Time comes from the
 * fixture's clock and ticker: a test advances the clock, then fires the ticker before it reads a
 * text that depends on time. Changes to the session or the button's condition need a few
 * event-loop turns instead. Images are checked by decoding a saved PNG with zbarimg, not by
 * comparing pixels.
 */
#include "PelloraMac/UI/CompanionPairingDisplay.h"

#include "PelloraMac/UI/CompanionQRImage.h"
#include "tests/fixtures/PelloraMac/CompanionUITestSupport.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

namespace pellora::test {
namespace {

// What zbarimg reads from an image file, as bytes (-Sbinary: no guessing of the text's charset).
std::optional<QByteArray> decodeQR(const QString& file)
{
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"),
               {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary"), file});
    // waitForFinished() also returns false when the program could not be started, so a missing
    // tool gives nullopt just as a timeout or a nonzero exit does.
    if (!zbar.waitForFinished(30000) || zbar.exitCode() != 0)
        return std::nullopt;
    QByteArray output = zbar.readAllStandardOutput();
    // zbarimg puts a newline after the symbol. One is removed, so a newline belonging to the
    // payload itself would survive.
    if (output.endsWith('\n'))
        output.chop(1);
    return output;
}

class CompanionPairingDisplayTest : public CompanionViewFixture {
public:
    // Each call makes its own challenge. The once-per-payload test needs two calls at the same
    // clock time to give different payloads.
    CompanionStatus statusWith(std::optional<QString> displayName, Date issuedAt)
    {
        CompanionStatus status = CompanionStatus::make(macA, issuedAt, QStringLiteral("ready"));
        status.displayName = std::move(displayName);
        status.pairingChallenge = CompanionPairingChallenge::make(issuedAt);
        return status;
    }
    // The counting encoder goes in after construction, so a drawing made by the constructor is
    // neither counted nor affected by failRenders. The encoder captures the fixture, which must
    // outlive the widget.
    std::unique_ptr<CompanionPairingDisplay> display(CompanionPairingDisplay::CanOfferPairing canOffer
                                                     = [] { return true; })
    {
        auto made = std::make_unique<CompanionPairingDisplay>(session, std::move(canOffer), view);
        made->setImageMaker([this](const CompanionPairingQR& payload, qreal ratio) {
            ++renders;
            return failRenders ? std::nullopt : CompanionQRImage::make(payload, ratio);
        });
        return made;
    }

    std::shared_ptr<CompanionSession> session = primary();
    int renders = 0;
    bool failRenders = false;
};

TEST_F(CompanionPairingDisplayTest, TheShownCodeDecodesToThePayloadNamedMacWithoutADisplayName)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        << "scripts/setup installs zbar-tools";
    const CompanionStatus status = statusWith(std::nullopt, clock.now());
    session->setPairingStatus(status);
    const auto widget = display();
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    widget->setPalette(dark);
    shown(widget.get());

    const CompanionPairingQR expected{macA, QStringLiteral("Mac"), status.pairingChallenge->nonce};
    ASSERT_EQ(widget->currentQR(), expected);
    ASSERT_TRUE(showing(widget.get(), "companion-pairing-qr"));
    const QString file = scratch.file(QStringLiteral("qr.png"));
    // Grabbing the widget checks what is really painted, under the black window colour set above,
    // and not just the encoder's output.
    ASSERT_TRUE(child(widget.get(), "companion-pairing-qr")->grab().save(file));
    EXPECT_EQ(decodeQR(file), expected.payloadString().toUtf8());
    EXPECT_EQ(child<QLabel>(widget.get(), "companion-pairing-code")->text(), status.pairingChallenge->code);
    EXPECT_EQ(child(widget.get(), "companion-pairing-qr")->accessibleName(), QStringLiteral("companion.pairing.scan"));
}

TEST_F(CompanionPairingDisplayTest, TheCodeAndItsCountdownAreCentredUnderTheImage)
{
    session->setPairingStatus(statusWith(std::nullopt, clock.now()));
    const auto widget = display();
    widget->resize(316, widget->sizeHint().height());
    shown(widget.get());
    const QWidget* image = child(widget.get(), "companion-pairing-qr");
    ASSERT_TRUE(image->isVisibleTo(widget.get()));
    const int imageCentre = image->mapTo(widget.get(), image->rect().center()).x();
    for (const char* name : {"companion-pairing-code", "companion-pairing-countdown"}) {
        SCOPED_TRACE(name);
        const auto* line = child<QLabel>(widget.get(), name);
        ASSERT_TRUE(line->isVisibleTo(widget.get()));
        EXPECT_TRUE(line->alignment() & Qt::AlignHCenter);
        // The alignment centres the text within its label; this checks that the label itself sits
        // under the image. The tolerance absorbs integer rounding: the centre of a 160 wide
        // rectangle at 0 is 79, not 80.
        EXPECT_NEAR(line->mapTo(widget.get(), line->contentsRect().center()).x(), imageCentre, 2);
    }
}

TEST_F(CompanionPairingDisplayTest, AnExpiredCodeShowsTheExpiredTextAtTheNextTick)
{
    const CompanionStatus status = statusWith(QStringLiteral("Desk"), clock.now());
    session->setPairingStatus(status);
    const auto widget = display();
    shown(widget.get());
    EXPECT_EQ(child<QLabel>(widget.get(), "companion-pairing-countdown")->text(), QStringLiteral("5:00"));
    // The code lasts 300 seconds. With 0.6 left the countdown rounds down to 0:00, yet the code is
    // still valid and stays on show.
    clock.advance(299.4);
    ticker.fire();
    EXPECT_EQ(child<QLabel>(widget.get(), "companion-pairing-countdown")->text(), QStringLiteral("0:00"));
    EXPECT_TRUE(showing(widget.get(), "companion-pairing-qr"));

    // Now 300.4 seconds have passed, so this tick crosses the end of the code's life.
    clock.advance(1);
    ticker.fire();
    EXPECT_TRUE(showing(widget.get(), "companion-pairing-expired"));
    EXPECT_FALSE(showing(widget.get(), "companion-pairing-code"));
    EXPECT_FALSE(showing(widget.get(), "companion-pairing-qr"));
    EXPECT_FALSE(showing(widget.get(), "companion-pairing-countdown"));
    EXPECT_TRUE(child<QPushButton>(widget.get(), "mac-companion-pairing-show")->isEnabled());
}

TEST_F(CompanionPairingDisplayTest, TheImageIsMadeOncePerPayloadAndNeverShownForAnotherOne)
{
    // Set before the display exists, so this first payload is drawn without the counter and
    // showing the widget must not draw it again.
    session->setPairingStatus(statusWith(std::nullopt, clock.now()));
    const auto widget = display();
    shown(widget.get());
    ASSERT_EQ(renders, 0) << "the constructor's render ran before the test's encoder was in place";

    // a change of payload renders; ticks and redraws for the same payload do not
    const CompanionStatus second = statusWith(std::nullopt, clock.now());
    session->setPairingStatus(second);
    spinTurns(3);
    EXPECT_EQ(renders, 1);
    for (int tick = 0; tick < 10; ++tick) {
        clock.advance(1);
        ticker.fire();
    }
    widget->scheduleRedraw();
    spinTurns(3);
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(showing(widget.get(), "companion-pairing-qr"));

    // a new code whose image cannot be made shows none, not the previous one
    failRenders = true;
    session->setPairingStatus(statusWith(std::nullopt, clock.now()));
    spinTurns(3);
    EXPECT_EQ(renders, 2);
    // All three are checked because a hidden label could still hold the previous code's pixmap.
    EXPECT_FALSE(widget->renderedQR());
    EXPECT_FALSE(showing(widget.get(), "companion-pairing-qr"));
    EXPECT_TRUE(child<QLabel>(widget.get(), "companion-pairing-qr")->pixmap().isNull());
    EXPECT_TRUE(showing(widget.get(), "companion-pairing-code"));

    // no status: neither countdown nor expired text
    session->setPairingStatus(std::nullopt);
    spinTurns(3);
    EXPECT_FALSE(showing(widget.get(), "companion-pairing-timeline"));
}

TEST_F(CompanionPairingDisplayTest, TheButtonAsksForOneRenewalAtATime)
{
    bool canOffer = false;
    // The condition is captured by reference but read at a redraw, so changing the flag has no
    // effect until one is scheduled.
    const auto widget = display([&] { return canOffer; });
    shown(widget.get());
    auto* button = child<QPushButton>(widget.get(), "mac-companion-pairing-show");
    EXPECT_FALSE(button->isEnabled());

    canOffer = true;
    widget->scheduleRedraw();
    spinTurns(3);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    // No event-loop turn runs before these checks: the click itself must disable the button, or a
    // second click could start another renewal.
    EXPECT_TRUE(widget->isPublishing());
    EXPECT_FALSE(button->isEnabled());
    // the session is not connected, so the renewal returns at once and the button comes back
    EXPECT_TRUE(spinUntil([&] { return !widget->isPublishing(); }));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(CompanionPairingDisplayTest, QRImagesAreSquareAtEveryPixelRatioWithAWhiteMargin)
{
    const CompanionPairingQR payload{macA, QStringLiteral("日本語のMac"), requestA};
    for (const qreal ratio : {1.0, 2.0, 1.5}) {
        const std::optional<QImage> image = CompanionQRImage::make(payload, ratio);
        ASSERT_TRUE(image);
        // The pixel size grows with the ratio, 240 for 1.5, while the size in layout units stays
        // 160 because the image carries its ratio.
        EXPECT_EQ(image->size(), QSize(int(160 * ratio), int(160 * ratio)));
        EXPECT_EQ(image->deviceIndependentSize(), QSizeF(160, 160));
        EXPECT_EQ(image->pixelColor(0, 0), QColor(Qt::white));
        EXPECT_EQ(image->pixelColor(image->width() - 1, image->height() - 1), QColor(Qt::white));
        const QString file = scratch.file(QStringLiteral("ratio.png"));
        ASSERT_TRUE(image->save(file));
        EXPECT_EQ(decodeQR(file), payload.payloadString().toUtf8()) << ratio;
    }
}

}  // namespace
}  // namespace pellora::test
