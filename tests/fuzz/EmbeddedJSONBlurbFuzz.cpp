// Page HTML through EmbeddedJSONBlurbExtractor::blurb and the extraction policy: any text gives no
// blurb or one normalised text of 80 to 600 characters, and a decision, never a crash or an error.

#include "FuzzCheck.h"
#include "PelloraKit/Extraction/EmbeddedJSONBlurbExtractor.h"
#include "PelloraKit/Extraction/ExtractionPolicy.h"
#include "platform/foundation/Text.h"

#include <QStringList>
#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto blurb = EmbeddedJSONBlurbExtractor::blurb(html, QStringLiteral("Title"));
    if (blurb) {
        const qsizetype characters = Text::graphemeCount(*blurb);
        PELLORA_FUZZ_CHECK(characters >= 80 && characters <= 600);
        PELLORA_FUZZ_CHECK(ExtractionPolicy::normalized(*blurb) == *blurb);
    }
    // The same text as blocks split at line breaks, as excerpt and as description.
    std::vector<QString> blocks;
    for (const QString& line : html.split(u'\n'))
        blocks.push_back(line);
    const ExtractionDecision decision = ExtractionPolicy::decide(html, blurb, html, blocks, std::nullopt);
    PELLORA_FUZZ_CHECK(decision.evidence.distinctBlockCount <= qint64(blocks.size()));
    PELLORA_FUZZ_CHECK(decision.evidence.substantiveBlockCount <= decision.evidence.distinctBlockCount);
    if (decision.quality == ExtractionQuality::sufficient)
        PELLORA_FUZZ_CHECK(decision.sourceText.has_value());
    return 0;
}
