/*
 * Decides whether a page is worth fetching: a captured title settles it before the address is
 * parsed, and the scheme is compared in lower case, so HTTPS passes.
 */
#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchPolicy.h"

#include "PelloraShareCore/Links/UrlComponents.h"

namespace pellora {

bool SharePageMetadataFetchPolicy::shouldFetch(const BookmarkDraft& draft)
{
    if (draft.capture && draft.capture->title())
        return false;
    const auto parsed = UrlComponents::parse(draft.urlString);
    if (!parsed || !parsed->scheme)
        return false;
    const QString scheme = parsed->scheme->toLower();
    return scheme == u"http" || scheme == u"https";
}

}  // namespace pellora
