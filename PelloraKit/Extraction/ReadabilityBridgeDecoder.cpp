/*
 * Turns the script's JSON answer into a ReadabilityResult, or throws at the first part that does
 * not fit. decode() sets apart a null answer and a failure reported by the script, then checks the
 * block list, the top-level strings, the block flags and the page metadata in that order, which
 * decides the field an error names when several are bad. Nothing is returned in part: the result
 * is built only after all checks have passed.
 */
#include "PelloraKit/Extraction/ReadabilityBridgeDecoder.h"

#include "PelloraKit/Extraction/ReadabilityBridgeError.h"
#include "PelloraKit/Extraction/ReadabilityLimits.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"

#include <string_view>

namespace pellora {

namespace {

// The explicit length keeps text after an embedded NUL character, which a C-string conversion
// would drop.
QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Within `cap` characters; stops counting just past the cap.
bool fitsCap(const QString& value, std::int64_t cap)
{
    // A character takes at least one UTF-16 unit, so a string with no more units than the cap fits
    // without counting.
    if (value.size() <= cap)
        return true;
    // The prefix is as long as the value only when nothing was cut off. With a cap of 3, two
    // letters each followed by a combining accent plus an "x" are 5 units but 3 characters, so the
    // value fits.
    return Text::prefixGraphemes(value, qsizetype(cap)).size() == value.size();
}

// The optional string at the last component of `path` in `object`: missing is refused, null is
// absent, a string over `cap` characters or any other value is refused.
std::optional<QString> optionalString(const JsonValue& object, std::string_view path, std::int64_t cap)
{
    // Only the part after the last "." is looked up, while errors carry the whole path:
    // "metadata.title" finds "title" in the metadata object, and "title" is used as it is.
    const std::string_view key = path.substr(path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.') + 1);
    const auto found = object.find(key);
    const auto refuse = [&] {
        return ReadabilityBridgeError::invalidPayload(QString::fromLatin1(path.data(), qsizetype(path.size())));
    };
    if (found == object.end())
        throw refuse();
    if (found->is_null())
        return std::nullopt;
    if (!found->is_string())
        throw refuse();
    QString value = fromUtf8(found->get_ref<const std::string&>());
    if (!fitsCap(value, cap))
        throw refuse();
    return value;
}

QString indexed(const char* field, std::size_t index)
{
    return QStringLiteral("%1[%2]").arg(QLatin1String(field)).arg(index);
}

}  // namespace

std::optional<ReadabilityResult> ReadabilityBridgeDecoder::decode(const QString& text)
{
    JsonValue root;
    try {
        root = Json::parse(text.toUtf8(), true);
    } catch (const DecodingError&) {
        throw ReadabilityBridgeError::invalidJSON();
    }
    // Null means that the script found nothing to return, which the caller must tell apart from a
    // malformed answer.
    if (root.is_null())
        return std::nullopt;
    if (!root.is_object())
        throw ReadabilityBridgeError::invalidPayload(QStringLiteral("root"));

    // This comes before the required fields, so an answer holding only "__error" is reported with
    // the script's own message and not as a missing "metadata".
    if (const auto error = root.find("__error"); error != root.end()) {
        if (error->is_string())
            throw ReadabilityBridgeError::javascriptError(fromUtf8(error->get_ref<const std::string&>()));
        throw ReadabilityBridgeError::invalidPayload(QStringLiteral("__error"));
    }

    const auto metadata = root.find("metadata");
    if (metadata == root.end() || !metadata->is_object())
        throw ReadabilityBridgeError::invalidPayload(QStringLiteral("metadata"));

    // The count is checked before any block is converted, which also bounds the memory reserved
    // below.
    const auto blocks = root.find("textBlocks");
    if (blocks == root.end() || !blocks->is_array()
        || std::int64_t(blocks->size()) > ReadabilityLimits::maximumTextBlocks)
        throw ReadabilityBridgeError::invalidPayload(QStringLiteral("textBlocks"));
    std::vector<QString> textBlocks;
    textBlocks.reserve(blocks->size());
    for (std::size_t index = 0; index < blocks->size(); ++index) {
        const JsonValue& block = (*blocks)[index];
        if (!block.is_string())
            throw ReadabilityBridgeError::invalidPayload(indexed("textBlocks", index));
        QString value = fromUtf8(block.get_ref<const std::string&>());
        if (!fitsCap(value, ReadabilityLimits::maximumTextBlockCharacters))
            throw ReadabilityBridgeError::invalidPayload(indexed("textBlocks", index));
        textBlocks.push_back(std::move(value));
    }

    // These keys must exist even when they hold null; optionalString throws for a missing one.
    auto title = optionalString(root, "title", ReadabilityLimits::maximumFieldCharacters);
    auto textContent = optionalString(root, "textContent", ReadabilityLimits::maximumHTMLCharacters);
    auto excerpt = optionalString(root, "excerpt", ReadabilityLimits::maximumExcerptCharacters);
    auto byline = optionalString(root, "byline", ReadabilityLimits::maximumFieldCharacters);
    auto siteName = optionalString(root, "siteName", ReadabilityLimits::maximumFieldCharacters);
    auto publishedTime = optionalString(root, "publishedTime", ReadabilityLimits::maximumFieldCharacters);

    // Unlike the string fields, this key may be missing, and starts then stays absent. An explicit
    // null is refused because it is not an array.
    std::optional<std::vector<bool>> starts;
    if (const auto found = root.find("textBlockStarts"); found != root.end()) {
        // Equal lengths keep each flag paired with the block at the same index. With no blocks, an
        // empty array is accepted and gives a present but empty list.
        if (!found->is_array() || found->size() != textBlocks.size())
            throw ReadabilityBridgeError::invalidPayload(QStringLiteral("textBlockStarts"));
        starts.emplace();
        for (std::size_t index = 0; index < found->size(); ++index) {
            if (!(*found)[index].is_boolean())
                throw ReadabilityBridgeError::invalidPayload(indexed("textBlockStarts", index));
            starts->push_back((*found)[index].get<bool>());
        }
    }

    // A missing key counts as not truncated; any value other than a boolean is refused.
    bool truncated = false;
    if (const auto found = root.find("textBlocksTruncated"); found != root.end()) {
        if (!found->is_boolean())
            throw ReadabilityBridgeError::invalidPayload(QStringLiteral("textBlocksTruncated"));
        truncated = found->get<bool>();
    }

    PageMetadata page;
    page.title = optionalString(*metadata, "metadata.title", ReadabilityLimits::maximumFieldCharacters);
    page.description = optionalString(*metadata, "metadata.description", ReadabilityLimits::maximumExcerptCharacters);
    page.faviconURL = optionalString(*metadata, "metadata.faviconURL", ReadabilityLimits::maximumURLCharacters);
    page.imageURL = optionalString(*metadata, "metadata.imageURL", ReadabilityLimits::maximumURLCharacters);
    page.publishedTime = optionalString(*metadata, "metadata.publishedTime", ReadabilityLimits::maximumFieldCharacters);

    return ReadabilityResult(std::move(title), std::move(textContent), std::move(excerpt), std::move(byline),
                             std::move(siteName), std::move(publishedTime), std::move(textBlocks), std::move(starts),
                             truncated, std::move(page));
}

}  // namespace pellora
