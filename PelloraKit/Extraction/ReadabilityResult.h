#pragma once

#include "PelloraKit/Extraction/PageMetadata.h"

#include <QString>
#include <optional>
#include <vector>

namespace pellora {

// What the readability script found on a page. A page without an article still has a result: its
// article fields are absent, it has no text blocks, and its metadata is filled.
struct ReadabilityResult {
    std::optional<QString> title;
    std::optional<QString> textContent;
    std::optional<QString> excerpt;
    std::optional<QString> byline;
    std::optional<QString> siteName;
    // As the page gives it, not parsed.
    std::optional<QString> publishedTime;
    // The article in blocks of at most 2000 characters, in document order.
    std::vector<QString> textBlocks;
    // One per text block: whether it begins a source paragraph (false for the continuation
    // chunks of a long one).
    std::vector<bool> textBlockStarts;
    // The script stopped collecting at the 1000-block limit.
    bool textBlocksTruncated = false;
    PageMetadata metadata;

    ReadabilityResult() = default;
    // Starts that are absent, or not one per text block, become true for every block.
    ReadabilityResult(std::optional<QString> title, std::optional<QString> textContent, std::optional<QString> excerpt,
                      std::optional<QString> byline, std::optional<QString> siteName,
                      std::optional<QString> publishedTime, std::vector<QString> textBlocks,
                      std::optional<std::vector<bool>> textBlockStarts, bool textBlocksTruncated,
                      PageMetadata metadata);

    friend bool operator==(const ReadabilityResult&, const ReadabilityResult&) = default;
};

}  // namespace pellora
