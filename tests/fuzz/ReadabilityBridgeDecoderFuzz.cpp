// Answers of the readability script through ReadabilityBridgeDecoder::decode: any text gives no
// result, a result within every cap, or a ReadabilityBridgeError, never a crash or another error.

#include "FuzzCheck.h"
#include "PelloraKit/Extraction/ReadabilityBridgeDecoder.h"
#include "PelloraKit/Extraction/ReadabilityBridgeError.h"
#include "PelloraKit/Extraction/ReadabilityLimits.h"
#include "platform/foundation/Text.h"

#include <cstdint>

using namespace pellora;

namespace {

// Decodes the input as text and holds a result to its caps: the number of text blocks, the length
// of each block and the length of each optional field. Lengths are counted in graphemes, and an
// absent field passes its cap. No result and a ReadabilityBridgeError both count as a normal end,
// while other exceptions leave the function uncaught.
bool within(const std::optional<QString>& value, qsizetype cap)
{
    return !value || Text::graphemeCount(*value) <= cap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const auto result = ReadabilityBridgeDecoder::decode(text);
        if (!result)
            return 0;
        PELLORA_FUZZ_CHECK(qsizetype(result->textBlocks.size()) <= ReadabilityLimits::maximumTextBlocks);
        // The two lists run in parallel, one start for each block: three blocks with two starts
        // would fail.
        PELLORA_FUZZ_CHECK(result->textBlockStarts.size() == result->textBlocks.size());
        for (const QString& block : result->textBlocks)
            PELLORA_FUZZ_CHECK(Text::graphemeCount(block) <= ReadabilityLimits::maximumTextBlockCharacters);
        // The caps are plain numbers here, so raising one in the decoder needs the same change in
        // these checks.
        PELLORA_FUZZ_CHECK(within(result->title, 500) && within(result->excerpt, 2000) && within(result->byline, 500)
                           && within(result->siteName, 500) && within(result->publishedTime, 500));
        PELLORA_FUZZ_CHECK(within(result->metadata.title, 500) && within(result->metadata.description, 2000)
                           && within(result->metadata.faviconURL, 4096) && within(result->metadata.imageURL, 4096)
                           && within(result->metadata.publishedTime, 500));
    } catch (const ReadabilityBridgeError&) {}
    return 0;
}
