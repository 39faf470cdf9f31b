#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// What a category's icon value holds: a symbol name or one emoji.
enum class CategoryIconKind { symbol, emoji };

constexpr std::array<RawName<CategoryIconKind>, 2> rawNames(CategoryIconKind)
{
    return {{{CategoryIconKind::symbol, "symbol"}, {CategoryIconKind::emoji, "emoji"}}};
}

}  // namespace pellora
