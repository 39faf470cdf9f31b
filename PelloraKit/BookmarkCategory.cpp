/*
 * Gives each category its fixed texts and identifier from one constant table, and turns stored or
 * typed text back into a category. A category's enum value is its index into that table, so the
 * enum order, the table rows and the identifier array have to stay in step. Lookups in the other
 * direction scan the cases in declaration order and compare the derived values. Old free-text
 * labels go through a separate synonym table, which ends in `other` when nothing fits.
 */
#include "PelloraKit/BookmarkCategory.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

namespace {

struct Row {
    const char* caseName;
    const char* rawValue;  // UTF-8
    const char* idSuffix;
    const char* symbolName;
};

// Row n belongs to the case with value n: `sports` is 9 and takes the row ending in "00A".
// Reordering rows would silently give categories each other's name and identifier. A missing row
// still compiles but leaves null pointers at the end.
constexpr std::array<Row, BookmarkCategory::caseCount> kRows{{
    {"recipe", "レシピ", "001", "fork.knife"},
    {"travel", "旅行", "002", "airplane"},
    {"gadget", "ガジェット", "003", "headphones"},
    {"work", "仕事", "004", "briefcase"},
    {"development", "開発", "005", "chevron.left.forwardslash.chevron.right"},
    {"entertainment", "エンタメ", "006", "play.rectangle"},
    {"news", "ニュース", "007", "newspaper"},
    {"politics", "政治", "008", "building.columns"},
    {"economy", "経済", "009", "chart.line.uptrend.xyaxis"},
    {"sports", "スポーツ", "00A", "sportscourt"},
    {"other", "その他", "00B", "square.grid.2x2"},
}};

const Row& row(BookmarkCategory category)
{
    return kRows[category.value()];
}

struct Synonyms {
    BookmarkCategory::Case category;
    std::initializer_list<const char*> words;
};

const std::array<Synonyms, 10>& legacySynonyms()
{
    // Words are written in lower case because legacyName lowercases its key before comparing.
    // `other` has no entry, since it is the result when no word matches.
    static const std::array<Synonyms, 10> table{{
        {BookmarkCategory::recipe, {"レシピ", "料理", "グルメ", "food", "recipe"}},
        {BookmarkCategory::travel, {"旅行", "旅", "観光", "travel"}},
        {BookmarkCategory::gadget, {"ガジェット", "デバイス", "家電", "gadget"}},
        {BookmarkCategory::work, {"仕事", "ビジネス", "business", "work"}},
        {BookmarkCategory::development, {"開発", "技術", "テック", "tech", "programming", "テクノロジー", "technology"}},
        {BookmarkCategory::entertainment, {"エンタメ", "映画", "音楽", "entertainment"}},
        {BookmarkCategory::news, {"ニュース", "時事", "報道", "国内", "国際", "社会", "話題", "news"}},
        {BookmarkCategory::politics, {"政治", "選挙", "politics"}},
        {BookmarkCategory::economy, {"経済", "金融", "投資", "マネー", "マーケット", "economy", "finance"}},
        {BookmarkCategory::sports, {"スポーツ", "サッカー", "野球", "sports"}},
    }};
    return table;
}

}  // namespace

const std::array<BookmarkCategory, BookmarkCategory::caseCount>& BookmarkCategory::allCases()
{
    static const std::array<BookmarkCategory, caseCount> cases{recipe,   travel,   gadget,  work,
                                                               development, entertainment, news, politics,
                                                               economy,  sports,   other};
    return cases;
}

std::optional<BookmarkCategory> BookmarkCategory::fromRawValue(QStringView text)
{
    for (BookmarkCategory category : allCases())
        if (Text::canonicallyEqual(text, category.rawValue()))
            return category;
    return std::nullopt;
}

std::optional<BookmarkCategory> BookmarkCategory::fromId(const QUuid& id)
{
    for (BookmarkCategory category : allCases())
        if (category.id() == id)
            return category;
    return std::nullopt;
}

QString BookmarkCategory::rawValue() const
{
    return QString::fromUtf8(row(*this).rawValue);
}

QUuid BookmarkCategory::id() const
{
    // Built once, on the first call, then shared by later calls.
    static const std::array<QUuid, caseCount> ids = [] {
        std::array<QUuid, caseCount> made;
        // The suffix fills the last three hex digits: `sports` gets
        // 10000000-0000-4000-8000-00000000000A. The parse result is dereferenced unchecked, so a
        // suffix must be exactly three hex digits.
        for (int i = 0; i < caseCount; ++i)
            made[i] = *Uuid::parse(QStringLiteral("10000000-0000-4000-8000-000000000") + QLatin1String(kRows[i].idSuffix));
        return made;
    }();
    return ids[case_];
}

QString BookmarkCategory::caseName() const
{
    return QLatin1String(row(*this).caseName);
}

QString BookmarkCategory::localizationKey() const
{
    return QStringLiteral("category.") + caseName();
}

QString BookmarkCategory::symbolName() const
{
    return QLatin1String(row(*this).symbolName);
}

BookmarkCategory BookmarkCategory::legacyName(const std::optional<QString>& text)
{
    // Absent text becomes an empty key, which equals no listed word and so ends as `other`. " Tech
    // " becomes "tech" and gives `development`. Whole labels are compared, not parts of them.
    const QString key = text ? Text::lowercased(Text::trimmed(*text)) : QString();
    for (const Synonyms& entry : legacySynonyms())
        for (const char* word : entry.words)
            if (Text::canonicallyEqual(key, QString::fromUtf8(word)))
                return entry.category;
    return other;
}

}  // namespace pellora
