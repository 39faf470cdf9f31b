#pragma once

#include <QString>
#include <optional>

namespace pellora {

// Page-level metadata of an extraction, present even when no article was found. The two URLs are
// absolute http or https URLs.
struct PageMetadata {
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> faviconURL;
    std::optional<QString> imageURL;
    std::optional<QString> publishedTime;

    friend bool operator==(const PageMetadata&, const PageMetadata&) = default;
};

}  // namespace pellora
