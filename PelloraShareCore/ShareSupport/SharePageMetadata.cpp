/*
 * Merges fetched metadata into a draft's capture field by field and reports a draft only when
 * something changed. The work is done on a copy, so the draft passed in stays untouched.
 */
#include "PelloraShareCore/ShareSupport/SharePageMetadata.h"

namespace pellora {

std::optional<BookmarkDraft> SharePageMetadata::applied(const BookmarkDraft& draft) const
{
    const std::optional<SharedPageCapture>& captured = draft.capture;
    // Takes the accessor as a member pointer, so one rule serves every field: the captured value
    // if there is one, else the fetched value.
    const auto either = [&](const std::optional<QString>& (SharedPageCapture::*field)() const,
                            const std::optional<QString>& fetched) -> std::optional<QString> {
        if (captured && (*captured.*field)())
            return (*captured.*field)();
        return fetched;
    };
    // For fields the metadata does not carry, so they survive from the old capture or stay absent.
    const auto only = [&](const std::optional<QString>& (SharedPageCapture::*field)() const) {
        return captured ? (*captured.*field)() : std::nullopt;
    };
    const std::optional<QString> draftURL = draft.urlString;
    // The constructor sanitises every field by the capture rules.
    SharedPageCapture capture(
        either(&SharedPageCapture::urlString, draftURL),
        either(&SharedPageCapture::canonicalURLString, canonicalURLString), either(&SharedPageCapture::title, title),
        either(&SharedPageCapture::pageDescription, pageDescription), either(&SharedPageCapture::siteName, siteName),
        either(&SharedPageCapture::imageURLString, imageURLString), only(&SharedPageCapture::faviconURLString),
        either(&SharedPageCapture::publishedTime, publishedTime), only(&SharedPageCapture::text),
        captured ? captured->textBlocks() : std::vector<QString>{});
    if (capture.hasNoContent())
        return std::nullopt;

    BookmarkDraft copy = draft;
    copy.capture = capture;
    // Uses the title after sanitising, not the raw fetched one. A title that was already captured
    // leaves the draft's own title alone.
    if ((!captured || !captured->title()) && capture.title())
        copy.title = *capture.title();
    if (copy == draft)
        return std::nullopt;
    return copy;
}

}  // namespace pellora
