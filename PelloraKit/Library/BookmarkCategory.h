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

// The raw value is the Japanese name, not the case name (BuiltInCategory::caseName).
constexpr std::array<RawName<BookmarkCategory>, 11> rawNames(BookmarkCategory)
{
    return {{{BookmarkCategory::recipe, "レシピ"},
             {BookmarkCategory::travel, "旅行"},
             {BookmarkCategory::gadget, "ガジェット"},
             {BookmarkCategory::work, "仕事"},
             {BookmarkCategory::development, "開発"},
             {BookmarkCategory::entertainment, "エンタメ"},
             {BookmarkCategory::news, "ニュース"},
             {BookmarkCategory::politics, "政治"},
             {BookmarkCategory::economy, "経済"},
             {BookmarkCategory::sports, "スポーツ"},
             {BookmarkCategory::other, "その他"}}};
}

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
