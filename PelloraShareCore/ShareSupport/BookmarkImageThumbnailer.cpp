/*
 * Shrinks an image whose longer side exceeds a pixel limit and encodes it as JPEG; no result tells
 * the caller to go on with the bytes it has. The size declared in the header settles early whether
 * to decode at all, and lets the reader scale while it reads. An image that declares no size is
 * decoded first, then measured and scaled.
 */
#include "PelloraShareCore/ShareSupport/BookmarkImageThumbnailer.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cmath>

namespace pellora {

QSize BookmarkImageThumbnailer::scaledSize(QSize size, int maxPixelSize)
{
    // At a limit of 1280, 4000 × 3000 becomes 1280 × 960, and 5000 × 1 stays one pixel high
    // instead of rounding to 0. The longer side is the divisor, so it must be above 0;
    // thumbnailData() passes only sizes above its limit.
    const int longer = std::max(size.width(), size.height());
    const auto scale = [&](int side) { return std::max(1, int(std::lround(double(side) * maxPixelSize / longer))); };
    if (size.width() >= size.height())
        return QSize(maxPixelSize, scale(size.height()));
    return QSize(scale(size.width()), maxPixelSize);
}

std::optional<QByteArray> BookmarkImageThumbnailer::thumbnailData(const QByteArray& data, int maxPixelSize)
{
    if (data.isEmpty() || maxPixelSize <= 0)
        return std::nullopt;
    QBuffer input;
    input.setData(data);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(true);
    // Qt counts this limit in megabytes, so 256 here. It also covers images without a declared
    // size, which skip the check below.
    reader.setAllocationLimit(int(maximumDecodedBytes / (1024 * 1024)));
    if (!reader.canRead())
        return std::nullopt;

    // The header's size: nothing is decoded to learn it.
    const QSize declared = reader.size();
    if (declared.isValid()) {
        if (std::max(declared.width(), declared.height()) <= maxPixelSize)
            return std::nullopt;
        // Widened before multiplying, as the product can exceed an int: 50000 × 50000 × 4 is
        // 10,000,000,000.
        if (qint64(declared.width()) * declared.height() * 4 > maximumDecodedBytes)
            return std::nullopt;
        // The reader scales before it applies the orientation, which only swaps the two sides.
        reader.setScaledSize(scaledSize(declared, maxPixelSize));
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (!declared.isValid()) {
        if (std::max(image.width(), image.height()) <= maxPixelSize)
            return std::nullopt;
        image = image.scaled(scaledSize(image.size(), maxPixelSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // JPEG has no alpha channel, so it is dropped before encoding.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);

    QByteArray jpeg;
    QBuffer output(&jpeg);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image) || jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

}  // namespace pellora
