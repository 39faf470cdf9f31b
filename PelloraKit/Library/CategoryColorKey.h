/*
 * Names the colours a category can have and pairs each with a raw text.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// The colour of a category; stored as its raw text.
enum class CategoryColorKey { orange, blue, purple, gold, green, pink, cyan, red, lime, teal, gray };

constexpr std::array<RawName<CategoryColorKey>, 11> rawNames(CategoryColorKey)
{
    // A colour added to the enum needs a pair here and a larger array size. Changing a text breaks
    // the match with values already stored under the old one.
    return {{{CategoryColorKey::orange, "orange"},
             {CategoryColorKey::blue, "blue"},
             {CategoryColorKey::purple, "purple"},
             {CategoryColorKey::gold, "gold"},
             {CategoryColorKey::green, "green"},
             {CategoryColorKey::pink, "pink"},
             {CategoryColorKey::cyan, "cyan"},
             {CategoryColorKey::red, "red"},
             {CategoryColorKey::lime, "lime"},
             {CategoryColorKey::teal, "teal"},
             {CategoryColorKey::gray, "gray"}}};
}

}  // namespace pellora
