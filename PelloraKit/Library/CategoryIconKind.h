#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// What a category's icon value holds: a symbol name or one emoji.
enum class CategoryIconKind { symbol, emoji };

QString toRaw(CategoryIconKind value);
template <>
std::optional<CategoryIconKind> fromRaw<CategoryIconKind>(const QString& raw);

}  // namespace pellora
