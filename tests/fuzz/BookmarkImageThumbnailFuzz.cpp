// Cover image bytes as a page serves them through BookmarkImageThumbnailer::thumbnailData: any
// bytes give nothing or a JPEG whose longer side is the asked size, in bounded memory (the
// fuzzer's memory limit catches a picture decoded past the thumbnailer's own), never a crash.
#include "FuzzCheck.h"
#include "PelloraShareCore/ShareSupport/BookmarkImageThumbnailer.h"

#include <QImage>
#include <algorithm>
#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Small, so that a run is spent on decoding rather than on scaling.
    constexpr int side = 8;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto thumbnail = BookmarkImageThumbnailer::thumbnailData(bytes, side);
    if (!thumbnail)
        return 0;
    PELLORA_FUZZ_CHECK(thumbnail->startsWith("\xFF\xD8"));
    const QImage image = QImage::fromData(*thumbnail, "jpeg");
    PELLORA_FUZZ_CHECK(!image.isNull());
    PELLORA_FUZZ_CHECK(std::max(image.width(), image.height()) == side);
    PELLORA_FUZZ_CHECK(std::min(image.width(), image.height()) >= 1);
    return 0;
}
