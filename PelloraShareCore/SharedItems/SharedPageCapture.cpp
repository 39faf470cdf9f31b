/*
 * Reduces the text and links of a shared web page to a bounded record and moves that record to and
 * from JSON. The ten-argument constructor is where values are cleaned: fromJson and the decoder
 * both hand it raw strings, and it passes each through the URL, text or block sanitiser before
 * storing it. A string that fails its sanitiser becomes absent rather than an error, so a capture
 * can end up holding nothing. The decoder then turns such a capture away through hasNoContent,
 * while fromJson returns it.
 */
#include "PelloraShareCore/SharedItems/SharedPageCapture.h"

#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

#include <QSet>
#include <QVariantMap>

namespace pellora {

SharedPageCapture::SharedPageCapture(const std::optional<QString>& urlString,
                                     const std::optional<QString>& canonicalURLString,
                                     const std::optional<QString>& title, const std::optional<QString>& pageDescription,
                                     const std::optional<QString>& siteName,
                                     const std::optional<QString>& imageURLString,
                                     const std::optional<QString>& faviconURLString,
                                     const std::optional<QString>& publishedTime, const std::optional<QString>& text,
                                     const std::vector<QString>& textBlocks)
    : urlString_(sanitizedURLString(urlString)), canonicalURLString_(sanitizedURLString(canonicalURLString)),
      title_(sanitizedText(title, maximumShortTextLength)),
      pageDescription_(sanitizedText(pageDescription, maximumDescriptionLength)),
      siteName_(sanitizedText(siteName, maximumShortTextLength)), imageURLString_(sanitizedURLString(imageURLString)),
      faviconURLString_(sanitizedURLString(faviconURLString)),
      publishedTime_(sanitizedText(publishedTime, maximumShortTextLength)),
      text_(sanitizedText(text, maximumTextLength)), textBlocks_(sanitizedTextBlocks(textBlocks))
{}

std::optional<QString> SharedPageCapture::sanitizedURLString(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    // Trimmed first, so that surrounding space does not use up the limit, and cut before parsing,
    // so that the string checked is the string stored. An overlong URL is shortened, not refused,
    // as long as the rest still parses.
    const QString trimmed = Text::prefixGraphemes(Text::trimmed(*value), maximumURLLength);
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto components = UrlComponents::parse(trimmed);
    // A relative link such as /news/1 has no scheme and ends here, which also makes the
    // dereference below valid.
    if (!components || !components->scheme || !components->hasNonEmptyHost())
        return std::nullopt;
    // Only this copy is lowercased: a URL written with HTTPS passes and is returned in its own
    // spelling.
    const QString scheme = Text::lowercased(*components->scheme);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return trimmed;
}

std::optional<QString> SharedPageCapture::sanitizedText(const std::optional<QString>& value, qsizetype limit)
{
    const auto trimmed = Text::nonBlankTrimmed(value);
    if (!trimmed)
        return std::nullopt;
    return Text::prefixGraphemes(*trimmed, limit);
}

std::vector<QString> SharedPageCapture::sanitizedTextBlocks(const std::vector<QString>& blocks)
{
    std::vector<QString> result;
    QSet<QString> kept;
    qsizetype total = 0;
    for (const QString& block : blocks) {
        // The total is tested before a block is added, so the last one goes in whole: at 15999
        // characters a block of 2000 is still kept, giving 17999.
        if (qsizetype(result.size()) >= maximumTextBlockCount || total >= maximumTextBlocksTotalLength)
            break;
        const QString trimmed = Text::trimmed(block);
        if (trimmed.isEmpty())
            continue;
        // Cutting comes before the duplicate check, so two blocks that differ only after their
        // first 2000 characters count as one.
        const QString cut = Text::prefixGraphemes(trimmed, maximumTextBlockLength);
        // Kept blocks are compared by canonical equivalence, like every string of the capture.
        const QString key = Text::nfc(cut);
        // An é stored as one code point and one stored as e plus an accent share a key. The first
        // spelling met is kept as it came, and skipped blocks count towards neither limit.
        if (kept.contains(key))
            continue;
        kept.insert(key);
        result.push_back(cut);
        total += Text::graphemeCount(cut);
    }
    return result;
}

bool SharedPageCapture::hasNoContent() const
{
    // The page's two URLs, its site name and its published time do not count as content; an image
    // or favicon alone does.
    return !title_ && !pageDescription_ && !imageURLString_ && !faviconURLString_ && !text_ && textBlocks_.empty();
}

JsonValue SharedPageCapture::toJson() const
{
    // These keys must match those in fromJson, where a renamed key would simply read as absent.
    // They are not the keys the decoder reads.
    return JsonObjectBuilder()
        .set("urlString", urlString_)
        .set("canonicalURLString", canonicalURLString_)
        .set("title", title_)
        .set("pageDescription", pageDescription_)
        .set("siteName", siteName_)
        .set("imageURLString", imageURLString_)
        .set("faviconURLString", faviconURLString_)
        .set("publishedTime", publishedTime_)
        .set("text", text_)
        .set("textBlocks", textBlocks_)
        .build();
}

SharedPageCapture SharedPageCapture::fromJson(const JsonReader& in)
{
    // Going through the constructor applies the current limits to stored data again, and a missing
    // block list becomes an empty one.
    return SharedPageCapture(in.optional<QString>("urlString"), in.optional<QString>("canonicalURLString"),
                             in.optional<QString>("title"), in.optional<QString>("pageDescription"),
                             in.optional<QString>("siteName"), in.optional<QString>("imageURLString"),
                             in.optional<QString>("faviconURLString"), in.optional<QString>("publishedTime"),
                             in.optional<QString>("text"),
                             in.optional<std::vector<QString>>("textBlocks").value_or(std::vector<QString>{}));
}

bool operator==(const SharedPageCapture& a, const SharedPageCapture& b)
{
    // Blocks must match in order; the four-iterator std::equal gives false for lists of different
    // lengths.
    return Text::sameOptionalText(a.urlString_, b.urlString_)
        && Text::sameOptionalText(a.canonicalURLString_, b.canonicalURLString_)
        && Text::sameOptionalText(a.title_, b.title_) && Text::sameOptionalText(a.pageDescription_, b.pageDescription_)
        && Text::sameOptionalText(a.siteName_, b.siteName_)
        && Text::sameOptionalText(a.imageURLString_, b.imageURLString_)
        && Text::sameOptionalText(a.faviconURLString_, b.faviconURLString_)
        && Text::sameOptionalText(a.publishedTime_, b.publishedTime_) && Text::sameOptionalText(a.text_, b.text_)
        && std::equal(a.textBlocks_.begin(), a.textBlocks_.end(), b.textBlocks_.begin(), b.textBlocks_.end(),
                      [](const QString& x, const QString& y) { return Text::canonicallyEqual(x, y); });
}

std::optional<SharedPageCapture> SharedPageCaptureDecoder::capture(const std::optional<QVariant>& item)
{
    if (!item || item->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QVariantMap dictionary = item->toMap();
    // A missing key yields an invalid QVariant, so an unwrapped dictionary is used as it is. When
    // the wrapper is there, its inner map replaces the outer one and outer keys are no longer
    // seen.
    const QVariant inner = dictionary.value(QString::fromLatin1(preprocessingResultsKey));
    if (inner.typeId() == QMetaType::QVariantMap)
        dictionary = inner.toMap();
    // The type is tested because toString would also convert other types: a number 42 under
    // "title" is treated as absent, not as the text 42.
    const auto string = [&](const char* key) -> std::optional<QString> {
        const QVariant value = dictionary.value(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QString)
            return value.toString();
        return std::nullopt;
    };
    std::vector<QString> blocks;
    const QVariant blocksValue = dictionary.value(QStringLiteral("textBlocks"));
    if (blocksValue.typeId() == QMetaType::QVariantList || blocksValue.typeId() == QMetaType::QStringList) {
        // Entries that are not strings are passed over, and the others keep their order.
        for (const QVariant& block : blocksValue.toList())
            if (block.typeId() == QMetaType::QString)
                blocks.push_back(block.toString());
    }
    // Nine neighbouring arguments share one type, so the compiler would not notice two of them
    // swapped.
    SharedPageCapture capture(string("url"), string("canonicalURL"), string("title"), string("description"),
                              string("siteName"), string("imageURL"), string("faviconURL"), string("publishedTime"),
                              string("text"), blocks);
    // Asked after sanitising, so a page whose only content is a title of spaces gives nothing.
    if (capture.hasNoContent())
        return std::nullopt;
    return capture;
}

}  // namespace pellora
