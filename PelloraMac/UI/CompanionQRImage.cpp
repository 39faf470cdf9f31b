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

std::optional<QImage> make(const CompanionPairingQR& payload, qreal devicePixelRatio)
{
    const QByteArray bytes = payload.payloadString().toUtf8();
    if (bytes.isEmpty() || bytes.size() > CompanionPairingQR::maximumPayloadBytes)
        return std::nullopt;
    const std::unique_ptr<QRcode, CodeFree> code(QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return std::nullopt;

    const int width = code->width;
    const int side = width + 2 * quietZoneModules;
    QImage modules(side, side, QImage::Format_Grayscale8);
    modules.fill(Qt::white);
    for (int y = 0; y < width; ++y) {
        uchar* line = modules.scanLine(y + quietZoneModules);
        for (int x = 0; x < width; ++x) {
            if (code->data[y * width + x] & 1)
                line[x + quietZoneModules] = 0;
        }
    }
    const qreal ratio = std::isfinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
    const int pixels = int(std::lround(logicalSize * ratio));
    QImage scaled = modules.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

}  // namespace pellora::CompanionQRImage
