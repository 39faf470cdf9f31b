#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

enum class CategoryColorKey { orange, blue, purple, gold, green, pink, cyan, red, lime, teal, gray };

inline constexpr std::array<CategoryColorKey, 11> allCategoryColorKeys{
    CategoryColorKey::orange, CategoryColorKey::blue, CategoryColorKey::purple, CategoryColorKey::gold,
    CategoryColorKey::green,  CategoryColorKey::pink, CategoryColorKey::cyan,   CategoryColorKey::red,
    CategoryColorKey::lime,   CategoryColorKey::teal, CategoryColorKey::gray};

QString toRaw(CategoryColorKey value);
template <>
std::optional<CategoryColorKey> fromRaw<CategoryColorKey>(const QString& raw);

}  // namespace pellora
