/*
 * Turns a built-in category into its fixed id, symbol, colour and names, and turns ids or free
 * text back into a category. The enumerator's integer value indexes one constant table, so the
 * forward lookups need no search. The reverse lookups walk the cases in order and stop at the
 * first match. The table and the parsed ids are function-local statics built on first use, while
 * displayed names are fetched from KitLocalization on each call.
 */
#include "PelloraKit/Library/BookmarkCategory.h"

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QStringList>

namespace pellora {

namespace {

struct CategoryRow {
    const char* caseName;
    const char* symbolName;
    const char* idSuffix;
    CategoryColorKey colorKey;
    // Compared with lower-cased text, so a synonym has to be written in lower case to be found.
    QStringList legacySynonyms;
};

// In the order of the cases.
const std::array<CategoryRow, 11>& rows()
{
    using Color = CategoryColorKey;
    // A row's position is its key: row 4 serves development because that enumerator has the value
    // 4. Adding or moving a category means changing the enum and this table alike.
    static const std::array<CategoryRow, 11> table{{
        {"recipe", "fork.knife", "001", Color::orange, {"レシピ", "料理", "グルメ", "food", "recipe"}},
        {"travel", "airplane", "002", Color::blue, {"旅行", "旅", "観光", "travel"}},
        {"gadget", "headphones", "003", Color::purple, {"ガジェット", "デバイス", "家電", "gadget"}},
        {"work", "briefcase", "004", Color::gold, {"仕事", "ビジネス", "business", "work"}},
        {"development",
         "chevron.left.forwardslash.chevron.right",
         "005",
         Color::green,
         {"開発", "技術", "テック", "tech", "programming", "テクノロジー", "technology"}},
        {"entertainment", "play.rectangle", "006", Color::pink, {"エンタメ", "映画", "音楽", "entertainment"}},
        {"news", "newspaper", "007", Color::cyan, {"ニュース", "時事", "報道", "国内", "国際", "社会", "話題", "news"}},
        {"politics", "building.columns", "008", Color::red, {"政治", "選挙", "politics"}},
        {"economy",
         "chart.line.uptrend.xyaxis",
         "009",
         Color::lime,
         {"経済", "金融", "投資", "マネー", "マーケット", "economy", "finance"}},
        {"sports", "sportscourt", "00A", Color::teal, {"スポーツ", "サッカー", "野球", "sports"}},
        {"other", "square.grid.2x2", "00B", Color::gray, {}},
    }};
    return table;
}

const CategoryRow& row(BookmarkCategory value)
{
    return rows()[size_t(value)];
}

}  // namespace

namespace BuiltInCategory {

QUuid id(BookmarkCategory value)
{
    // Parsed once: every bookmark's category is matched against these.
    static const auto ids = [] {
        std::array<QUuid, 11> parsed;  // one per row
        // The prefix holds nine digits of the last group and the suffix adds three, so gadget
        // becomes 10000000-0000-4000-8000-000000000003. Each suffix must be exactly three
        // hexadecimal digits, since the parse result is dereferenced directly.
        for (size_t i = 0; i < parsed.size(); ++i)
            parsed[i]
                = *Uuid::parse(QStringLiteral("10000000-0000-4000-8000-000000000") + QLatin1String(rows()[i].idSuffix));
        return parsed;
    }();
    return ids[size_t(value)];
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
    return row(value).colorKey;
}
// The enumerator's position doubles as the sort order, from 0 for recipe to 10 for other.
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
    // An absent name becomes an empty key, which equals no synonym and so ends at other. " Tech "
    // is trimmed and lower-cased to "tech", which gives development.
    const QString key = Text::lowercased(Text::trimmed(name.value_or(QString())));
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        for (const QString& synonym : row(category).legacySynonyms)
            if (Text::canonicallyEqual(key, synonym))
                return category;
    return BookmarkCategory::other;
}

std::optional<BookmarkCategory> fromId(const QUuid& id)
{
    // The call is qualified because the parameter id hides the function of the same name.
    for (BookmarkCategory category : allCases<BookmarkCategory>)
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
    // The name is tried in each content language, not just the current one, so a text written
    // under another language setting still matches.
    for (AppContentLanguage language : allCases<AppContentLanguage>)
        if (Text::equal(trimmed, KitLocalization::localized(localizationKey(value), ContentLanguage::locale(language)),
                        folding))
            return true;
    return false;
}

std::optional<BookmarkCategory> fromMatchingName(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Unlike fromLegacyName, a miss stays absent, so the caller can tell it from a text that
    // really names other.
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        if (matchesName(category, *text))
            return category;
    return std::nullopt;
}

}  // namespace BuiltInCategory

}  // namespace pellora
