/*
 * Builds a result from its parts and ensures that it starts with exactly one paragraph flag per
 * text block.
 */
#include "PelloraKit/Extraction/ReadabilityResult.h"

namespace pellora {

ReadabilityResult::ReadabilityResult(std::optional<QString> title, std::optional<QString> textContent,
                                     std::optional<QString> excerpt, std::optional<QString> byline,
                                     std::optional<QString> siteName, std::optional<QString> publishedTime,
                                     std::vector<QString> textBlocks, std::optional<std::vector<bool>> textBlockStarts,
                                     bool textBlocksTruncated, PageMetadata metadata)
    : title(std::move(title)), textContent(std::move(textContent)), excerpt(std::move(excerpt)),
      byline(std::move(byline)), siteName(std::move(siteName)), publishedTime(std::move(publishedTime)),
      textBlocks(std::move(textBlocks)), textBlocksTruncated(textBlocksTruncated), metadata(std::move(metadata))
{
    // The size comes from the member because the parameter of the same name has already been moved
    // from. Two flags for three blocks are discarded, and all three blocks are marked as paragraph
    // starts.
    if (textBlockStarts && textBlockStarts->size() == this->textBlocks.size())
        this->textBlockStarts = std::move(*textBlockStarts);
    else
        this->textBlockStarts.assign(this->textBlocks.size(), true);
}

}  // namespace pellora
