/*
 * Turns the items of a share into one payload: a URL, a title, leftover text, an optional page
 * capture and a content-free summary of how it arrived. The asynchronous payload walks the
 * attachments, keeps the first usable result of each kind through SharedItemProviderLoader, and
 * hands them to the synchronous payload. That one settles the URL first, because the source text
 * and the title are derived from it, and throws when there is none. A failed capture load is
 * absorbed, while errors from loading a URL or a text end the parse.
 */
#include "PelloraShareCore/SharedItems/SharedItemParser.h"

#include "PelloraShareCore/Links/LinkDetector.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/Text.h"

#include <QStringDecoder>
#include <QUrl>

namespace pellora {

namespace {

// Parsing serves only as a test; the text is returned exactly as it came in.
std::optional<QString> parsedURL(const QString& text)
{
    if (UrlComponents::parse(text))
        return text;
    return std::nullopt;
}

std::optional<QString> utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

QCoro::Task<std::optional<QString>> SharedItemProviderLoader::loadURL(SharedItemProvider& provider)
{
    auto loading = provider.loadItem(SharedItemType::url);
    const std::optional<QVariant> item = co_await std::move(loading);
    if (!item)
        co_return std::nullopt;
    switch (item->typeId()) {
    // FullyEncoded keeps the text percent-encoded, so a space in a path stays %20.
    case QMetaType::QUrl: co_return parsedURL(item->toUrl().toString(QUrl::FullyEncoded));
    case QMetaType::QByteArray:
        if (const auto text = utf8(item->toByteArray()))
            co_return parsedURL(*text);
        co_return std::nullopt;
    case QMetaType::QString: co_return parsedURL(item->toString());
    default: co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> SharedItemProviderLoader::loadString(SharedItemProvider& provider)
{
    auto loading = provider.loadItem(SharedItemType::plainText);
    const std::optional<QVariant> item = co_await std::move(loading);
    if (!item)
        co_return std::nullopt;
    if (item->typeId() == QMetaType::QString)
        co_return item->toString();
    if (item->typeId() == QMetaType::QByteArray)
        co_return utf8(item->toByteArray());
    // The metaType comparison admits only an item that is a SharedAttributedText itself.
    if (item->canView<SharedAttributedText>() && item->metaType() == QMetaType::fromType<SharedAttributedText>())
        co_return item->value<SharedAttributedText>().plainText;
    co_return std::nullopt;
}

QCoro::Task<std::optional<SharedPageCapture>> SharedItemProviderLoader::loadCapture(SharedItemProvider& provider)
{
    std::optional<QVariant> item;
    // A capture is optional, so a provider's error becomes an absent item here and the rest of the
    // share is still parsed.
    try {
        auto loading = provider.loadItem(SharedItemType::propertyList);
        item = co_await std::move(loading);
    } catch (...) {
        item.reset();
    }
    co_return SharedPageCaptureDecoder::capture(item);
}

// `items` is held by reference across the awaits, so the caller's vector must outlive the task.
QCoro::Task<SharedItemPayload> SharedItemParser::payload(const std::vector<SharedExtensionItem>& items)
{
    std::optional<QString> url, text, title;
    std::optional<SharedPageCapture> capture;
    bool captureAttachmentSeen = false;
    for (const SharedExtensionItem& item : items) {
        // Within an item the title goes before the content text, but an earlier item's content
        // text beats a later item's title.
        if (!title) {
            title = Text::nonBlankTrimmed(item.attributedTitle);
            if (!title)
                title = Text::nonBlankTrimmed(item.attributedContentText);
        }
        for (const auto& attachment : item.attachments) {
            if (attachment->hasItemConformingTo(SharedItemType::propertyList)) {
                // Set whether or not the load succeeds; this is how the payload tells decodeFailed
                // from absent.
                captureAttachmentSeen = true;
                // A capture that failed to load leaves this empty, so a later property list gets
                // its turn.
                if (!capture) {
                    auto loading = SharedItemProviderLoader::loadCapture(*attachment);
                    capture = co_await std::move(loading);
                }
            }
            // These tests are independent: one attachment may supply the capture, the URL and the
            // text.
            if (!url && attachment->hasItemConformingTo(SharedItemType::url)) {
                auto loading = SharedItemProviderLoader::loadURL(*attachment);
                url = co_await std::move(loading);
            }
            if (!text && attachment->hasItemConformingTo(SharedItemType::plainText)) {
                auto loading = SharedItemProviderLoader::loadString(*attachment);
                text = co_await std::move(loading);
            }
        }
    }
    co_return payload(url, text, title, capture, captureAttachmentSeen);
}

SharedItemPayload SharedItemParser::payload(const std::optional<QString>& url, const std::optional<QString>& text,
                                            const std::optional<QString>& title,
                                            const std::optional<SharedPageCapture>& capture, bool captureAttachmentSeen)
{
    const std::optional<QString> trimmedText = text ? std::optional<QString>(Text::trimmed(*text)) : std::nullopt;
    std::optional<QString> resolved = url;
    // The order is the URL attachment, the capture's preferred URL, then the first web link in the
    // text. A preferred URL that does not parse leaves `resolved` empty, so the text is still
    // tried.
    if (!resolved && capture)
        if (const auto preferred = capture->preferredURLString())
            resolved = parsedURL(*preferred);
    if (!resolved && trimmedText)
        resolved = firstWebLink(*trimmedText);
    if (!resolved)
        throw SharedItemParseError();

    SharedItemPayload result;
    result.urlString = *resolved;
    result.sourceText = sourceText(trimmedText, result.urlString);
    result.title = resolvedTitle(capture, title, result.urlString);

    const std::optional<QString> textLink = trimmedText ? firstWebLink(*trimmedText) : std::nullopt;
    SharedInputContext& context = result.inputContext;
    // Takes `url`, not `resolved`: a URL found only in the text must count as textWithURL, not
    // webURL.
    context.origin = origin(capture, url, textLink);
    context.captureLoadState = capture ? PageCaptureLoadState::decoded
        : captureAttachmentSeen        ? PageCaptureLoadState::decodeFailed
                                       : PageCaptureLoadState::absent;
    if (capture) {
        // Without text the size keeps its default, none, even though the capture was decoded.
        if (capture->text())
            context.captureTextSize = sizeBucket(Text::graphemeCount(*capture->text()));
        context.captureBlockCount = countBucket(qint64(capture->textBlocks().size()));
        SharedCaptureFeatures& features = context.captureFeatures;
        if (capture->title())
            features.insert(SharedCaptureFeatures::title);
        if (capture->pageDescription())
            features.insert(SharedCaptureFeatures::pageDescription);
        if (capture->imageURLString())
            features.insert(SharedCaptureFeatures::image);
        if (capture->text())
            features.insert(SharedCaptureFeatures::text);
        if (!capture->textBlocks().empty())
            features.insert(SharedCaptureFeatures::textBlocks);
    }
    result.capture = capture;
    return result;
}

QString SharedItemParser::resolvedTitle(const std::optional<SharedPageCapture>& capture,
                                        const std::optional<QString>& title, const QString& urlString)
{
    if (auto captured = capture ? Text::nonBlankTrimmed(capture->title()) : std::nullopt)
        return *captured;
    if (auto given = Text::nonBlankTrimmed(title))
        return *given;
    // hasNonEmptyHost is tested first because the host is dereferenced next.
    if (const auto components = UrlComponents::parse(urlString); components && components->hasNonEmptyHost())
        return *components->host;
    return urlString;
}

std::optional<QString> SharedItemParser::firstWebLink(const QString& text)
{
    const auto link = LinkDetector::firstLink(text);
    if (!link)
        return std::nullopt;
    const auto components = UrlComponents::parse(*link);
    if (!components || !components->scheme)
        return std::nullopt;
    // Lowercasing is for the comparison only: a link starting with HTTPS passes and is returned in
    // its original spelling.
    const QString scheme = Text::lowercased(*components->scheme);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return link;
}

// Keeps the text only when it says more than the URL. A sentence containing a link is kept whole,
// link included.
std::optional<QString> SharedItemParser::sourceText(const std::optional<QString>& text, const QString& urlString)
{
    if (!text || text->isEmpty() || *text == urlString)
        return std::nullopt;
    // Drops text that is nothing but a web link, even one that differs from urlString, as when the
    // URL came from an attachment.
    if (const auto link = firstWebLink(*text); link && *link == *text)
        return std::nullopt;
    return text;
}

// The first match wins, so a share with both a capture and a URL is webPageCapture. The payload
// never gets unknown from here, as it throws earlier when all three sources are absent.
SharedInputOrigin SharedItemParser::origin(const std::optional<SharedPageCapture>& capture,
                                           const std::optional<QString>& url, const std::optional<QString>& textURL)
{
    if (capture)
        return SharedInputOrigin::webPageCapture;
    if (url)
        return SharedInputOrigin::webURL;
    if (textURL)
        return SharedInputOrigin::textWithURL;
    return SharedInputOrigin::unknown;
}

}  // namespace pellora
