#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

namespace pellora {

// The sanitised, size-limited page capture of a shared web page. Every way of making one (the
// constructor, keyed decoding, SharedPageCaptureDecoder) runs the same sanitisers, so holders can
// rely on the limits. Lengths count characters; trimming uses Text::trimmed (space separators,
// Zl, Zp, TAB to CR and NEL).
struct SharedPageCapture {
    static constexpr qsizetype maximumShortTextLength = 500;
    static constexpr qsizetype maximumDescriptionLength = 2000;
    static constexpr qsizetype maximumURLLength = 4096;
    static constexpr qsizetype maximumTextLength = 8000;
    static constexpr qsizetype maximumTextBlockCount = 200;
    static constexpr qsizetype maximumTextBlockLength = 2000;
    static constexpr qsizetype maximumTextBlocksTotalLength = 16000;

    SharedPageCapture() = default;
    SharedPageCapture(const std::optional<QString>& urlString, const std::optional<QString>& canonicalURLString,
                      const std::optional<QString>& title, const std::optional<QString>& pageDescription,
                      const std::optional<QString>& siteName, const std::optional<QString>& imageURLString,
                      const std::optional<QString>& faviconURLString, const std::optional<QString>& publishedTime,
                      const std::optional<QString>& text, const std::vector<QString>& textBlocks);

    const std::optional<QString>& urlString() const { return urlString_; }
    const std::optional<QString>& canonicalURLString() const { return canonicalURLString_; }
    const std::optional<QString>& title() const { return title_; }
    const std::optional<QString>& pageDescription() const { return pageDescription_; }
    const std::optional<QString>& siteName() const { return siteName_; }
    const std::optional<QString>& imageURLString() const { return imageURLString_; }
    const std::optional<QString>& faviconURLString() const { return faviconURLString_; }
    const std::optional<QString>& publishedTime() const { return publishedTime_; }
    const std::optional<QString>& text() const { return text_; }
    const std::vector<QString>& textBlocks() const { return textBlocks_; }

    // Trimmed, cut to 4096 characters, kept when it parses with an http(s) scheme and a host.
    static std::optional<QString> sanitizedURLString(const std::optional<QString>& value);
    // Trimmed and cut to `limit` characters; blank gives absent.
    static std::optional<QString> sanitizedText(const std::optional<QString>& value, qsizetype limit);
    // Trimmed, non-empty, cut to 2000, distinct blocks, at most 200 and until 16000 characters.
    static std::vector<QString> sanitizedTextBlocks(const std::vector<QString>& blocks);

    bool hasNoContent() const;
    std::optional<QString> preferredURLString() const { return urlString_ ? urlString_ : canonicalURLString_; }
    bool hasTextAndBlocks() const { return text_.has_value() && !textBlocks_.empty(); }

    // Keyed form: absent fields left out, "textBlocks" always written.
    JsonValue toJson() const;
    // Missing or null keys are absent; a wrong type fails (DecodingError); every field sanitised.
    static SharedPageCapture fromJson(const JsonReader& in);

    friend bool operator==(const SharedPageCapture& a, const SharedPageCapture& b);

private:
    std::optional<QString> urlString_;
    std::optional<QString> canonicalURLString_;
    std::optional<QString> title_;
    std::optional<QString> pageDescription_;
    std::optional<QString> siteName_;
    std::optional<QString> imageURLString_;
    std::optional<QString> faviconURLString_;
    std::optional<QString> publishedTime_;
    std::optional<QString> text_;
    std::vector<QString> textBlocks_;
};

// Turns the page script's dictionary, as an item provider delivers it (a QVariantMap, possibly
// wrapped under the preprocessing results key), into a capture. Never fails: anything unusable,
// or a capture without content, gives none.
class SharedPageCaptureDecoder {
public:
    static constexpr const char* preprocessingResultsKey = "NSExtensionJavaScriptPreprocessingResultsKey";

    static std::optional<SharedPageCapture> capture(const std::optional<QVariant>& item);
};

}  // namespace pellora
