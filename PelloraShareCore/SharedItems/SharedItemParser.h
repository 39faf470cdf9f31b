#pragma once

#include "PelloraShareCore/SharedItems/SharedInputContext.h"
#include "PelloraShareCore/SharedItems/SharedItemProvider.h"
#include "PelloraShareCore/SharedItems/SharedPageCapture.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QCoroTask>
#include <QString>
#include <optional>
#include <vector>

namespace pellora {

// What the share path keeps of a shared item.
struct SharedItemPayload {
    QString urlString;
    std::optional<QString> title;
    std::optional<QString> sourceText;
    std::optional<SharedPageCapture> capture;
    SharedInputContext inputContext;

    friend bool operator==(const SharedItemPayload&, const SharedItemPayload&) = default;
};

class SharedItemParseError final : public Error {
public:
    enum class Case { missingURL };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case) { return {{{Case::missingURL, "missingURL"}}}; }
    Case errorCase() const { return Case::missingURL; }
    QString typeName() const override { return QStringLiteral("SharedItemParseError"); }
    QString caseName() const override { return toRaw(errorCase()); }
};

// Loads the three kinds of attachment content. A URL is kept as its text when UrlComponents
// parses it; a data item is read as the URL's UTF-8 text.
class SharedItemProviderLoader {
public:
    SharedItemProviderLoader() = delete;

    static QCoro::Task<std::optional<QString>> loadURL(SharedItemProvider& provider);
    static QCoro::Task<std::optional<QString>> loadString(SharedItemProvider& provider);
    // Never fails: errors and unusable items give none.
    static QCoro::Task<std::optional<SharedPageCapture>> loadCapture(SharedItemProvider& provider);
};

// Turns the items of a share into one payload. Titles, texts and captures are trimmed with
// Text::trimmed. Loads run one after another.
class SharedItemParser {
public:
    SharedItemParser() = delete;

    // Throws SharedItemParseError, or the error a provider reported loading a URL or a text.
    static QCoro::Task<SharedItemPayload> payload(const std::vector<SharedExtensionItem>& items);
    static SharedItemPayload payload(const std::optional<QString>& url, const std::optional<QString>& text,
                                     const std::optional<QString>& title,
                                     const std::optional<SharedPageCapture>& capture, bool captureAttachmentSeen);

    // The title of a shared item: the capture's title, else the given title (each trimmed and only
    // when not blank), else the URL's host when it has a non-empty one, else the URL text.
    static QString resolvedTitle(const std::optional<SharedPageCapture>& capture, const std::optional<QString>& title,
                                 const QString& urlString);
    // The first link of the text when it is an http or https link (later links are not looked at).
    static std::optional<QString> firstWebLink(const QString& text);
    static std::optional<QString> sourceText(const std::optional<QString>& text, const QString& urlString);
    static SharedInputOrigin origin(const std::optional<SharedPageCapture>& capture, const std::optional<QString>& url,
                                    const std::optional<QString>& textURL);
};

}  // namespace pellora
