// Page heads as a server sends them: the first byte picks the header charset, the rest is the
// body. Whatever the bytes, the metadata holds no empty field, its addresses are http(s) with a
// host, and a result is never empty.
#include "FuzzCheck.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "PelloraShareCore/ShareSupport/SharePageHeadReader.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataParser.h"

#include <array>
#include <cstdint>

namespace {

bool isWebAddress(const std::optional<QString>& text)
{
    if (!text)
        return true;
    const auto parsed = pellora::UrlComponents::parse(*text);
    const QString scheme = parsed && parsed->scheme ? parsed->scheme->toLower() : QString();
    return (scheme == u"http" || scheme == u"https") && parsed->hasNonEmptyHost();
}

bool isAbsentOrFilled(const std::optional<QString>& text)
{
    return !text || !text->isEmpty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    static const std::array<const char*, 6> labels{nullptr, "utf-8", "Shift_JIS", "bogus", "euc-jp", "iso-2022-jp"};
    if (size == 0)
        return 0;
    const char* label = labels[data[0] % labels.size()];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    SharePageHeadReader reader;
    reader.append(body);
    PELLORA_FUZZ_CHECK(reader.bytes() == body.left(reader.bytes().size()));

    const QString html = SharePageMetadataParser::decodeHTML(
        body, label ? std::optional<QString>(QString::fromLatin1(label)) : std::nullopt);
    const auto metadata = SharePageMetadataParser::parse(html, QStringLiteral("https://news.example/a/b.html"));
    if (metadata) {
        PELLORA_FUZZ_CHECK(!metadata->isEmpty());
        PELLORA_FUZZ_CHECK(isAbsentOrFilled(metadata->title) && isAbsentOrFilled(metadata->pageDescription)
                           && isAbsentOrFilled(metadata->siteName) && isAbsentOrFilled(metadata->publishedTime));
        PELLORA_FUZZ_CHECK(isWebAddress(metadata->imageURLString) && isWebAddress(metadata->canonicalURLString));
    }
    return 0;
}
