// Page bodies as a server sends them: the first byte picks the header charset, the rest is the
// body. Decoding gives a text that is not blank, or emptyBody, or decodingFailed.
#include "FuzzCheck.h"
#include "PelloraKit/Extraction/MetaCharsetScanner.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/PageTextDecoding.h"
#include "platform/foundation/Text.h"

#include <array>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    static const std::array<const char*, 6> labels{nullptr, "utf-8", "Shift_JIS", " Latin1 ", "euc-jp", "'utf-8'"};
    if (size == 0)
        return 0;
    const char* label = labels[data[0] % labels.size()];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    (void)MetaCharsetScanner(body).scan();
    try {
        const QString text
            = PageTextDecoding::decode(body, label ? std::optional<QString>(QString::fromLatin1(label)) : std::nullopt);
        PELLORA_FUZZ_CHECK(!Text::trimmed(text).isEmpty());
    } catch (const PageFetchError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == PageFetchError::Case::emptyBody
                           || error.errorCase() == PageFetchError::Case::decodingFailed);
    }
    return 0;
}
