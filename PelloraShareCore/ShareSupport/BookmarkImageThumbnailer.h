#pragma once

#include <QByteArray>
#include <QSize>
#include <optional>

namespace pellora {

// Turns an image that is too large into a JPEG thumbnail. Stateless and thread-safe; CPU-heavy, so
// callers run it on a worker thread.
class BookmarkImageThumbnailer {
public:
    BookmarkImageThumbnailer() = delete;

    // Decoding an image needs width × height × 4 bytes; above this the image is left as it is (a
    // small file can declare a huge picture).
    static constexpr qint64 maximumDecodedBytes = 256LL * 1024 * 1024;
    static constexpr int jpegQuality = 80;

    // JPEG bytes whose longer side is `maxPixelSize` (the other side scaled in proportion, at least
    // 1), upright by the image's orientation. None when the header gives both sides and the longer
    // is at most `maxPixelSize`, or when the bytes cannot be decoded within the limit or encoded.
    static std::optional<QByteArray> thumbnailData(const QByteArray& data, int maxPixelSize);

    // The size of a thumbnail of an image of `size`: the longer side `maxPixelSize`, the other
    // max(1, round(side × maxPixelSize / longer)).
    static QSize scaledSize(QSize size, int maxPixelSize);
};

}  // namespace pellora
