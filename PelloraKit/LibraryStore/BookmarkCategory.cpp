/*
 * Holds the fixed data of the built-in categories in one table and answers lookups in both
 * directions. From a category, its enum value is the index of its row, from which its texts,
 * symbol and id are made. From a text or an id, the functions walk the categories in their fixed
 * order and return the first match. The table and the enum therefore have to change together.
 */
#include "PelloraKit/LibraryStore/BookmarkCategory.h"

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QStringList>

namespace pellora {

namespace {

// One category's constants; the members are filled by position in the table below.
struct CategoryRow {
    const char* caseName;
    const char* rawValue;
    const char* symbolName;
    const char* idSuffix;
    QStringList legacySynonyms;
};

const std::array<CategoryRow, 11>& rows()
{
    // Rows stand in enum order, because nothing but the position ties a row to its category.
    // Synonyms are written in lower case, since the legacy lookup lowers its input before
    // comparing.
    static const std::array<CategoryRow, 11> table{{
        {"recipe", "レシピ", "fork.knife", "001", {"レシピ", "料理", "グルメ", "food", "recipe"}},
        {"travel", "旅行", "airplane", "002", {"旅行", "旅", "観光", "travel"}},
        {"gadget", "ガジェット", "headphones", "003", {"ガジェット", "デバイス", "家電", "gadget"}},
        {"work", "仕事", "briefcase", "004", {"仕事", "ビジネス", "business", "work"}},
        {"development",
         "開発",
         "chevron.left.forwardslash.chevron.right",
         "005",
         {"開発", "技術", "テック", "tech", "programming", "テクノロジー", "technology"}},
        {"entertainment", "エンタメ", "play.rectangle", "006", {"エンタメ", "映画", "音楽", "entertainment"}},
        {"news", "ニュース", "newspaper", "007", {"ニュース", "時事", "報道", "国内", "国際", "社会", "話題", "news"}},
        {"politics", "政治", "building.columns", "008", {"政治", "選挙", "politics"}},
        {"economy",
         "経済",
         "chart.line.uptrend.xyaxis",
         "009",
         {"経済", "金融", "投資", "マネー", "マーケット", "economy", "finance"}},
        {"sports", "スポーツ", "sportscourt", "00A", {"スポーツ", "サッカー", "野球", "sports"}},
        {"other", "その他", "square.grid.2x2", "00B", {}},
    }};
    return table;
}

const CategoryRow& row(BookmarkCategory value)
{
    // Unchecked index: the value has to be one of the declared categories.
    return rows()[size_t(value)];
}

}  // namespace

QString toRaw(BookmarkCategory value)
{
    return QString::fromUtf8(row(value).rawValue);
}
template <>
std::optional<BookmarkCategory> fromRaw<BookmarkCategory>(const QString& raw)
{
    // Canonical comparison lets a decomposed "ガジェット" (カ with a combining mark) still find gadget.
    for (BookmarkCategory category : allBookmarkCategories)
        if (Text::canonicallyEqual(raw, toRaw(category)))
            return category;
    return std::nullopt;
}

namespace BuiltInCategory {

QUuid id(BookmarkCategory value)
{
    // The prefix ends in nine digits of the last group and the suffix adds the missing three:
    // "00A" for sports gives 00000000000A. A suffix of another length would break the id that is
    // dereferenced here.
    return *Uuid::parse(QStringLiteral("10000000-0000-4000-8000-000000000") + QLatin1String(row(value).idSuffix));
}

QString caseName(BookmarkCategory value)
{
    return QLatin1String(row(value).caseName);
}
QString localizationKey(BookmarkCategory value)
{
    return QStringLiteral("category.") + caseName(value);
}
QString symbolName(BookmarkCategory value)
{
    return QLatin1String(row(value).symbolName);
}
CategoryColorKey colorKey(BookmarkCategory value)
{
    // Colours are matched by position as well, so reordering either list recolours categories.
    return allCategoryColorKeys[size_t(value)];
}
qint64 sortIndex(BookmarkCategory value)
{
    return qint64(value);
}

QString localizedName(BookmarkCategory value, const std::optional<Locale>& locale)
{
    return KitLocalization::localized(localizationKey(value), locale);
}

BookmarkCategory fromLegacyName(const std::optional<QString>& name)
{
    // " Food " becomes "food" and finds recipe; no name at all becomes an empty key, which equals
    // no synonym and ends at the fallback.
    const QString key = Text::lowercased(Text::trimmed(name.value_or(QString())));
    for (BookmarkCategory category : allBookmarkCategories)
        for (const QString& synonym : row(category).legacySynonyms)
            if (Text::canonicallyEqual(key, synonym))
                return category;
    return BookmarkCategory::other;
}

std::optional<BookmarkCategory> fromId(const QUuid& id)
{
    for (BookmarkCategory category : allBookmarkCategories)
        if (BuiltInCategory::id(category) == id)
            return category;
    return std::nullopt;
}

bool matchesName(BookmarkCategory value, const QString& text)
{
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        return false;
    constexpr auto folding = Text::Folding::CaseInsensitive | Text::Folding::DiacriticInsensitive;
    if (Text::equal(trimmed, toRaw(value), folding))
        return true;
    // Each language is tried, not just the current one, so a name typed under one language setting
    // is still recognised under another.
    for (AppContentLanguage language : allAppContentLanguages)
        if (Text::equal(trimmed, KitLocalization::localized(localizationKey(value), ContentLanguage::locale(language)),
                        folding))
            return true;
    return false;
}

std::optional<BookmarkCategory> fromMatchingName(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    for (BookmarkCategory category : allBookmarkCategories)
        if (matchesName(category, *text))
            return category;
    return std::nullopt;
}

}  // namespace BuiltInCategory

}  // namespace pellora
