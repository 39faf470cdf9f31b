#pragma once

#include "inference/summary/StructuredTag.h"

#include <QString>
#include <optional>
#include <vector>

namespace pellora {

// A structured answer that the output policy has accepted.
struct StructuredSummary {
    // The accepted paragraphs joined by one blank line; absent for a classification.
    std::optional<QString> tldr;
    // One of the request's categories, spelled as offered.
    QString category;
    // 1 to 8 tags, names unique regardless of letter case.
    std::vector<StructuredTag> tags;
    // `category` is the request's fallback: the model's choice matched none on the final attempt.
    bool usedCategoryFallback = false;

    friend bool operator==(const StructuredSummary&, const StructuredSummary&) = default;
};

}  // namespace pellora
