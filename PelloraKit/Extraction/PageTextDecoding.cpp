/*
 * Turns a page body into text by collecting candidate encodings and trying them in order of
 * preference. The first one that converts the body settles the result, even when that result is
 * blank and therefore an error.
 */
#include "PelloraKit/Extraction/PageTextDecoding.h"

#include "PelloraKit/Extraction/MetaCharsetScanner.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <vector>

namespace pellora::PageTextDecoding {

std::optional<WebTextEncoding> encoding(QStringView label)
{
    const auto encoding = WebTextEncoding::forLabel(label);
    if (!encoding || !encoding->canConvert())
        return std::nullopt;
    return encoding;
}

QString decode(const QByteArray& body, const std::optional<QString>& headerCharset)
{
    if (body.isEmpty())
        throw PageFetchError(PageFetchError::Case::emptyBody);
    std::vector<WebTextEncoding> candidates;
    const auto add = [&](const std::optional<WebTextEncoding>& candidate) {
        // Unresolved labels are dropped here, so an unknown header charset simply leaves the
        // choice to the later candidates.
        if (candidate && std::find(candidates.begin(), candidates.end(), *candidate) == candidates.end())
            candidates.push_back(*candidate);
    };
    if (headerCharset)
        add(encoding(*headerCharset));
    if (const auto declared = MetaCharsetScanner(body).scan()) {
        if (const auto declaredEncoding = encoding(*declared))
            add(declaredEncoding->declaredInMeta());
    }
    add(WebTextEncoding::utf8());
    // With a "latin1" header and no meta declaration the list is windows-1252, UTF-8; the first
    // converts any bytes, so UTF-8 is not reached.
    for (const WebTextEncoding& candidate : candidates) {
        if (auto text = candidate.decode(body)) {
            // Blank means white space and line breaks only; checked in place (pages are large).
            const bool blank = std::all_of(text->cbegin(), text->cend(),
                                           [](QChar c) { return Text::isWhitespaceOrNewline(c.unicode()); });
            // An empty conversion counts as blank too, since all_of is true for an empty range.
            if (blank)
                throw PageFetchError(PageFetchError::Case::emptyBody);
            return std::move(*text);
        }
    }
    throw PageFetchError(PageFetchError::Case::decodingFailed);
}

}  // namespace pellora::PageTextDecoding
