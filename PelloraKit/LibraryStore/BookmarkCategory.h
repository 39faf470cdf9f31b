#pragma once

#include "PelloraKit/Library/CategoryColorKey.h"
#include "platform/foundation/Locale.h"

#include <QUuid>
#include <array>
#include <optional>

namespace pellora {

// The eleven built-in categories, in their fixed order; `other` is the fallback.
enum class BookmarkCategory {
    recipe,
    travel,
    gadget,
    work,
    development,
    entertainment,
    news,
    politics,
    economy,
    sports,
    other
};

inline constexpr std::array<BookmarkCategory, 11> allBookmarkCategories{
    BookmarkCategory::recipe, BookmarkCategory::travel,      BookmarkCategory::gadget,
    BookmarkCategory::work,   BookmarkCategory::development, BookmarkCategory::entertainment,
    BookmarkCategory::news,   BookmarkCategory::politics,    BookmarkCategory::economy,
    BookmarkCategory::sports, BookmarkCategory::other};

// The Japanese name, which is the raw value.
QString toRaw(BookmarkCategory value);
template <>
std::optional<BookmarkCategory> fromRaw<BookmarkCategory>(const QString& raw);

namespace BuiltInCategory {

// 10000000-0000-4000-8000-000000000001 … 00000000000B, the same on every device.
QUuid id(BookmarkCategory value);
QString caseName(BookmarkCategory value);
// "category." followed by the case name.
QString localizationKey(BookmarkCategory value);
QString symbolName(BookmarkCategory value);
CategoryColorKey colorKey(BookmarkCategory value);
qint64 sortIndex(BookmarkCategory value);
QString localizedName(BookmarkCategory value, const std::optional<Locale>& locale = std::nullopt);
// The built-in category of a free-text label of older libraries; `other` when no synonym matches.
BookmarkCategory fromLegacyName(const std::optional<QString>& name);
// The case with this fixed identifier.
std::optional<BookmarkCategory> fromId(const QUuid& id);
// The trimmed text equals the raw value or the kit text in one of the five content languages,
// ignoring case and diacritics (whole texts only).
bool matchesName(BookmarkCategory value, const QString& text);
// The first case, `recipe` first, whose name matches; absent for no text or no match.
std::optional<BookmarkCategory> fromMatchingName(const std::optional<QString>& text);

}  // namespace BuiltInCategory

}  // namespace pellora
