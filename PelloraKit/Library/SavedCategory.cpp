/*
 * Describes the stored category record, creates such records and turns their raw texts into typed
 * values and display names. Icon kind and colour are stored as text: the typed setters write the
 * raw text, and the typed getters fall back to a default when they don't recognise it. Built-in
 * categories are made from the BuiltInCategory tables, and the one for `other` is recognised by
 * its id. For that record, needsFallbackRepair detects a departure from the canonical state and
 * restoreFallbackDefaults writes it back.
 */
#include "PelloraKit/Library/SavedCategory.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

namespace {

// These values are shared by needsFallbackRepair and restoreFallbackDefaults. The two must cover
// the same fields: one that is checked but not restored would make the record ask for repair again
// after each restore.
const QString fallbackName = QStringLiteral("その他");
const QString fallbackKey = QStringLiteral("category.other");
const QString fallbackSymbol = QStringLiteral("square.grid.2x2");

bool textIs(const QString& text, const QString& expected)
{
    return Text::canonicallyEqual(text, expected);
}

}  // namespace

const RecordType& SavedCategory::recordType()
{
    namespace f = pellora::field;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const auto type = RecordType::of<SavedCategory>("SavedCategory",
                                                           {
                                                               f::uuid("id"),
                                                               f::uuid("recordID"),
                                                               f::text("name"),
                                                               f::optional(FieldType::text, "builtInKeyRaw"),
                                                               f::text("iconKindRaw", QStringLiteral("symbol")),
                                                               f::text("iconValue", QStringLiteral("folder")),
                                                               f::text("colorKeyRaw", QStringLiteral("gray")),
                                                               f::int64("sortOrder"),
                                                               f::boolean("isArchived"),
                                                               f::optional(FieldType::date, "archivedAt"),
                                                               f::optional(FieldType::uuid, "replacementCategoryID"),
                                                               f::date("createdAt"),
                                                               f::date("updatedAt"),
                                                           });
    return type;
}

// Values are passed on as given, without trimming or checks; only the icon kind and colour are
// converted, through the setters that store their raw text.
std::shared_ptr<SavedCategory> SavedCategory::make(const Values& values)
{
    auto category = std::make_shared<SavedCategory>();
    category->setId(values.id);
    category->setRecordID(values.recordID);
    category->setName(values.name);
    category->setBuiltInKeyRaw(values.builtInKeyRaw);
    category->setIconKind(values.iconKind);
    category->setIconValue(values.iconValue);
    category->setColorKey(values.colorKey);
    category->setSortOrder(values.sortOrder);
    category->setIsArchived(values.isArchived);
    category->setArchivedAt(values.archivedAt);
    category->setReplacementCategoryID(values.replacementCategoryID);
    category->setCreatedAt(values.createdAt);
    category->setUpdatedAt(values.updatedAt);
    return category;
}

// The id comes from the category while the row id is random, so two records made for the same
// category share an id but not a recordID. One clock reading serves both times, which makes them
// start out equal.
std::shared_ptr<SavedCategory> SavedCategory::makeBuiltIn(BookmarkCategory category)
{
    // The system clock, whatever clock a repository was given.
    const Date now = Date::now();
    // Members not named here keep the defaults of Values: not archived, no archive date and no
    // replacement category.
    return make({
        .id = BuiltInCategory::id(category),
        .recordID = Uuid::random(),
        .name = toRaw(category),
        .builtInKeyRaw = BuiltInCategory::localizationKey(category),
        .iconKind = CategoryIconKind::symbol,
        .iconValue = BuiltInCategory::symbolName(category),
        .colorKey = BuiltInCategory::colorKey(category),
        .sortOrder = BuiltInCategory::sortIndex(category),
        .createdAt = now,
        .updatedAt = now,
    });
}

std::shared_ptr<SavedCategory> SavedCategory::makeFallback(const std::shared_ptr<SavedCategory>& preserving)
{
    auto fallback = makeBuiltIn(BookmarkCategory::other);
    // Only these four values survive from the old record; its name, icon, colour and archive state
    // are dropped. Without an old record, the fresh row id, built-in order and current time
    // remain.
    if (preserving) {
        fallback->setRecordID(preserving->recordID());
        fallback->setSortOrder(preserving->sortOrder());
        fallback->setCreatedAt(preserving->createdAt());
        fallback->setUpdatedAt(preserving->updatedAt());
    }
    return fallback;
}

CategoryIconKind SavedCategory::iconKind() const
{
    return textIs(iconKindRaw(), QStringLiteral("emoji")) ? CategoryIconKind::emoji : CategoryIconKind::symbol;
}

void SavedCategory::setIconKind(CategoryIconKind value)
{
    setIconKindRaw(toRaw(value));
}

CategoryColorKey SavedCategory::colorKey() const
{
    return fromRaw<CategoryColorKey>(colorKeyRaw()).value_or(CategoryColorKey::gray);
}

void SavedCategory::setColorKey(CategoryColorKey value)
{
    setColorKeyRaw(toRaw(value));
}

// A recognised built-in key wins over the stored name, so editing the name of such a record does
// not change what is shown. A key that matches no built-in category falls through to the name.
QString SavedCategory::displayName(const std::optional<Locale>& locale) const
{
    if (const std::optional<QString> key = builtInKeyRaw()) {
        for (BookmarkCategory category : allCases<BookmarkCategory>) {
            const QString builtInKey = BuiltInCategory::localizationKey(category);
            if (textIs(*key, builtInKey))
                return KitLocalization::localized(builtInKey, locale);
        }
    }
    return name();
}

bool SavedCategory::isFallbackCategory() const
{
    return id() == BuiltInCategory::id(BookmarkCategory::other);
}

// Compares the raw texts, not the typed getters: an unknown colour text reads as gray through
// colorKey, yet still counts as a difference here. Sort order and times are not part of the
// canonical state.
bool SavedCategory::needsFallbackRepair() const
{
    if (!isFallbackCategory())
        return false;
    const std::optional<QString> key = builtInKeyRaw();
    return !textIs(name(), fallbackName) || !key || !textIs(*key, fallbackKey)
        || !textIs(iconKindRaw(), QStringLiteral("symbol")) || !textIs(iconValue(), fallbackSymbol)
        || !textIs(colorKeyRaw(), QStringLiteral("gray")) || isArchived() || archivedAt() || replacementCategoryID();
}

void SavedCategory::restoreFallbackDefaults()
{
    // Without this guard, a call on any other category would overwrite its name, icon and archive
    // state with those of the fallback.
    if (!isFallbackCategory())
        return;
    setName(fallbackName);
    setBuiltInKeyRaw(fallbackKey);
    setIconKindRaw(QStringLiteral("symbol"));
    setIconValue(fallbackSymbol);
    setColorKeyRaw(QStringLiteral("gray"));
    setIsArchived(false);
    setArchivedAt(std::nullopt);
    setReplacementCategoryID(std::nullopt);
}

}  // namespace pellora
