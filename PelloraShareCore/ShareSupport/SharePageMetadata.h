#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"

#include <QString>
#include <optional>

namespace pellora {

// What a page announces about itself in its HTML head. A field is absent or a non-empty text; the
// image and canonical addresses are absolute http(s) URLs with a host. In memory only.
struct SharePageMetadata {
    std::optional<QString> title{};
    std::optional<QString> pageDescription{};
    std::optional<QString> siteName{};
    std::optional<QString> imageURLString{};
    std::optional<QString> canonicalURLString{};
    std::optional<QString> publishedTime{};  // as the page writes it, never parsed as a date

    // No title, description or image (the other fields alone do not count).
    bool isEmpty() const { return !title && !pageDescription && !imageURLString; }

    // The draft with this metadata merged into its capture (values captured on the device win),
    // built through SharedPageCapture's sanitising constructor; the draft's title becomes the
    // fetched title when no captured title existed. None when the new capture would have no
    // content or the result equals the draft.
    std::optional<BookmarkDraft> applied(const BookmarkDraft& draft) const;

    friend bool operator==(const SharePageMetadata&, const SharePageMetadata&) = default;
};

}  // namespace pellora
