/*
 * Encodes a pairing payload as a QR code and renders it for a window or a terminal. modules() does
 * the encoding and yields one pixel per module; make() enlarges that image and terminalText()
 * turns it into characters, so both show the same code and both return nothing when it fails.
 */
#include "PelloraMac/UI/CompanionQRImage.h"

#include <cmath>
#include <memory>
#include <qrencode.h>

namespace pellora::CompanionQRImage {

namespace {

struct CodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QImage> modules(const CompanionPairingQR& payload)
{
    const QByteArray bytes = payload.payloadString().toUtf8();
    if (bytes.isEmpty() || bytes.size() > CompanionPairingQR::maximumPayloadBytes)
        return std::nullopt;
    // Version 0 lets the library pick the smallest code that fits. A null result means the
    // encoding failed.
    const std::unique_ptr<QRcode, CodeFree> code(QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return std::nullopt;

    const int width = code->width;
    const int side = width + 2 * quietZoneModules;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    // Bit 0 of a module's byte marks it dark. Both offsets leave the border white: a code 21
    // modules wide gives a 29-pixel side, with its first module at (4, 4).
    for (int y = 0; y < width; ++y) {
        uchar* line = image.scanLine(y + quietZoneModules);
        for (int x = 0; x < width; ++x) {
            if (code->data[y * width + x] & 1)
                line[x + quietZoneModules] = 0;
        }
    }
    return image;
}

std::optional<QImage> make(const CompanionPairingQR& payload, qreal devicePixelRatio)
{
    const std::optional<QImage> modules = CompanionQRImage::modules(payload);
    if (!modules)
        return std::nullopt;
    // A ratio that is zero, negative or not finite counts as 1. A ratio of 2 gives 320 pixels,
    // which still draw at 160 logical ones.
    const qreal ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int pixels = int(std::lround(logicalSize * ratio));
    QImage scaled = modules->scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

std::optional<QString> terminalText(const CompanionPairingQR& payload, bool colours)
{
    const std::optional<QImage> image = modules(payload);
    if (!image)
        return std::nullopt;
    // The height test must come first: the side of a QR code is odd, so the last text line has no
    // lower row. An image of 29 rows gives 15 lines.
    const auto dark = [&](int x, int y) { return y < image->height() && image->constScanLine(y)[x] == 0; };
    QString text;
    for (int y = 0; y < image->height(); y += 2) {
        if (colours)
            text += QStringLiteral("\x1b[30;47m");
        for (int x = 0; x < image->width(); ++x) {
            const bool top = dark(x, y);
            const bool bottom = dark(x, y + 1);
            text += top && bottom ? QChar(0x2588) : top ? QChar(0x2580) : bottom ? QChar(0x2584) : QChar(u' ');
        }
        // Colours are reset before the line break, so the white background does not run on past
        // the code.
        if (colours)
            text += QStringLiteral("\x1b[0m");
        text += u'\n';
    }
    return text;
}

}  // namespace pellora::CompanionQRImage
