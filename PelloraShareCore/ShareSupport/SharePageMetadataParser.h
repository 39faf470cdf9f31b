#pragma once

#include "PelloraShareCore/ShareSupport/SharePageMetadata.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace pellora {

// Reads a page's metadata from the first part of its HTML: Open Graph, Twitter card and plain meta
// tags, the canonical link and the title element, by fixed orders of preference. No HTML tree:
// tags are found by pattern, case-insensitively, within the head (the text before the first
// "</head", else before the first "<body", of at most 524,288 characters). Every scan is linear in
// the text, whatever a hostile page writes. Pure and thread-safe; CPU-bound for large heads, so
// callers run it off the main thread.
class SharePageMetadataParser {
public:
    SharePageMetadataParser() = delete;

    static constexpr qsizetype maximumHTMLCharacters = 524'288;
    static constexpr qsizetype charsetSniffBytes = 8'192;

    // The text of `bytes`: in the charset the response declared, else (only when it declared none)
    // in the one a meta tag of the first 8,192 bytes names; UTF-8 with U+FFFD for anything
    // unknown, UTF-8 itself or not convertible.
    static QString decodeHTML(const QByteArray& bytes, const std::optional<QString>& textEncodingName);
    // The metadata the head announces, relative references resolved against `baseURL`; none when
    // it has no title, description or image.
    static std::optional<SharePageMetadata> parse(QStringView html, const QString& baseURL);

    // The steps, for tests and the fuzz target.
    static std::optional<QString> sniffedCharset(const QByteArray& bytes);
    static QString decodeEntities(const QString& text);
    static std::optional<QString> normalizedText(const std::optional<QString>& text);
    static std::optional<QString> resolvedWebURLString(const std::optional<QString>& text, const QString& baseURL);
};

}  // namespace pellora
