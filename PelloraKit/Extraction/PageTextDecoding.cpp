#include "PelloraKit/Extraction/PageTextDecoding.h"

#include "PelloraKit/Extraction/MetaCharsetScanner.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <vector>

namespace pellora::PageTextDecoding {

namespace {

bool isLabelWhiteSpace(QChar c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
}

}  // namespace

std::optional<TextEncoding> encoding(QStringView label)
{
    qsizetype start = 0;
    qsizetype end = label.size();
    while (start < end && isLabelWhiteSpace(label[start]))
        ++start;
    while (end > start && isLabelWhiteSpace(label[end - 1]))
        --end;
    const QString trimmed = label.sliced(start, end - start).toString().toLower();
    for (std::string_view candidate : windows1252Labels) {
        if (trimmed == QLatin1String(candidate.data(), qsizetype(candidate.size())))
            return TextEncoding::windows1252();
    }
    return TextEncoding::fromName(trimmed);
}

QString decode(const QByteArray& body, const std::optional<QString>& headerCharset)
{
    if (body.isEmpty())
        throw PageFetchError(PageFetchError::Case::emptyBody);
    std::vector<TextEncoding> candidates;
    const auto add = [&](const std::optional<TextEncoding>& candidate) {
        if (candidate && std::find(candidates.begin(), candidates.end(), *candidate) == candidates.end())
            candidates.push_back(*candidate);
    };
    if (headerCharset)
        add(encoding(*headerCharset));
    if (const auto declared = MetaCharsetScanner(body).scan())
        add(encoding(*declared));
    add(TextEncoding::utf8());
    for (const TextEncoding& candidate : candidates) {
        if (auto text = candidate.decode(body)) {
            // Blank means white space and line breaks only; checked in place (pages are large).
            const bool blank = std::all_of(text->cbegin(), text->cend(),
                                           [](QChar c) { return Text::isWhitespaceOrNewline(c.unicode()); });
            if (blank)
                throw PageFetchError(PageFetchError::Case::emptyBody);
            return std::move(*text);
        }
    }
    throw PageFetchError(PageFetchError::Case::decodingFailed);
}

}  // namespace pellora::PageTextDecoding
