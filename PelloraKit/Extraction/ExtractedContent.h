#pragma once

#include "PelloraKit/Diagnostics/ExtractionQuality.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"

#include <QString>
#include <optional>

namespace pellora {

// The graded result of one extraction (or of a capture taken on the phone).
struct ExtractedContent {
    std::optional<QString> title{};
    // The text chosen for summarising, whitespace runs collapsed to single spaces.
    std::optional<QString> sourceText{};
    // Both URLs as the page gave them.
    std::optional<QString> faviconURL{};
    std::optional<QString> imageURL{};
    ExtractionQuality quality = ExtractionQuality::insufficient;
    ContentProcessingProfile processingProfile = ContentProcessingProfile::standardArticle;

    friend bool operator==(const ExtractedContent&, const ExtractedContent&) = default;
};

}  // namespace pellora
