#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"

#include <QByteArray>
#include <array>
#include <chrono>

namespace pellora {

// Whether a shared draft needs its page's metadata, and the limits of fetching it.
class SharePageMetadataFetchPolicy {
public:
    SharePageMetadataFetchPolicy() = delete;

    static constexpr std::chrono::seconds requestTimeout{8};
    static constexpr std::chrono::seconds resourceTimeout{12};
    static constexpr qsizetype maximumBytes = 1'048'576;
    static constexpr qsizetype initialBufferCapacity = 65'536;
    static constexpr qsizetype scanInterval = 8'192;
    static constexpr qsizetype scanOverlap = 16;
    static constexpr qsizetype bytesAfterPrimaryMarkers = 8'192;

    // Matched byte for byte: only these two letter cases count.
    static constexpr std::array<const char*, 4> headEndMarkers{"</head", "<body", "</HEAD", "<BODY"};
    static constexpr std::array<const char*, 3> primaryMetaMarkers{"og:title", "og:description", "og:image"};

    static constexpr const char* userAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                                             "(KHTML, like Gecko) Version/26.0 Safari/605.1.15";
    static constexpr const char* accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

    // False when the draft's capture has a title, or its URL text does not parse with an http or
    // https scheme.
    static bool shouldFetch(const BookmarkDraft& draft);
};

}  // namespace pellora
