#pragma once

#include <string>

namespace pellora {

// A stretch of prompt text with its origin. Only trusted text (what the chat template itself
// writes) may contain special tokens; everything else is encoded as plain text.
struct TextSegment {
    std::string text;
    bool trusted = false;

    bool operator==(const TextSegment&) const = default;
};

}  // namespace pellora
