/*
 * Keeps the saved categories in order and the bookmarks filed under them consistent, on a shared
 * model context. Reads fetch whole record types and filter in memory, adding a fallback category
 * when the stored one is absent or needs repair. Writes look up the current records by id, check
 * the request, copy the values about to change, then hand their changes to `commit`, which saves
 * once or puts the copies back and rolls the context back. A made fallback stays out of the store
 * until a write that numbers categories passes it through `persistedCategory`. The entry points
 * check that they run on the main thread.
 */
#include "PelloraKit/LibraryStore/SqliteCategoryRepository.h"

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "PelloraKit/LibraryStore/CategoryPreset.h"
#include "PelloraKit/LibraryStore/CategoryRepositoryError.h"
#include "PelloraKit/LibraryStore/CategorySymbolCatalog.h"
#include "PelloraKit/LibraryStore/CategoryValidation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QHash>
#include <algorithm>

namespace pellora {

namespace {

using CategoryValidation::comparisonKey;
using CategoryValidation::isValidEmoji;

using Failure = CategoryRepositoryError::Case;
using CategoryList = QList<std::shared_ptr<SavedCategory>>;

// The most categories that may be active after a creation, the fallback included (as many as an
// onboarding selection's presets and the fallback).
constexpr qsizetype maximumActiveCategories = CategoryPresetCatalog::maximumSelectionCount + 1;

// Thrown before `commit`, a failure leaves the records as they were; thrown inside its `changes`,
// it takes the same undo path as a failed save.
[[noreturn]] void fail(Failure errorCase)
{
    throw CategoryRepositoryError(errorCase);
}

bool isFallbackID(const QUuid& id)
{
    return id == CategoryAssignmentPolicy::fallbackCategoryID();
}

// Stable, so records equal in place, creation date and id keep the order of the fetch.
void sortCanonically(CategoryList& categories)
{
    std::stable_sort(categories.begin(), categories.end(),
                     [](const auto& a, const auto& b) { return SqliteCategoryRepository::isOrderedBefore(*a, *b); });
}

// Null when no record has the id. With a duplicated id the first in list order wins, so the result
// depends on how the caller sorted the list.
std::shared_ptr<SavedCategory> firstWithID(const CategoryList& categories, const QUuid& id)
{
    for (const auto& category : categories)
        if (category->id() == id)
            return category;
    return nullptr;
}

}  // namespace

// The argument is moved into `category`, and the other members read through that, so `category`
// has to stay declared before them. The copy must be made before the first change to the record. A
// field that a write starts to change has to be added both here and in `restore`, or a failed save
// would not put it back from this copy.
SqliteCategoryRepository::SavedCategoryState::SavedCategoryState(std::shared_ptr<SavedCategory> c)
    : category(std::move(c)), name(category->name()), builtInKeyRaw(category->builtInKeyRaw()),
      iconKindRaw(category->iconKindRaw()), iconValue(category->iconValue()), colorKeyRaw(category->colorKeyRaw()),
      sortOrder(category->sortOrder()), isArchived(category->isArchived()), archivedAt(category->archivedAt()),
      replacementCategoryID(category->replacementCategoryID()), updatedAt(category->updatedAt())
{}

void SqliteCategoryRepository::SavedCategoryState::restore() const
{
    category->setName(name);
    category->setBuiltInKeyRaw(builtInKeyRaw);
    // Icon kind and colour go back as the raw values they were copied from, with no conversion
    // through an enum on the way.
    category->setIconKindRaw(iconKindRaw);
    category->setIconValue(iconValue);
    category->setColorKeyRaw(colorKeyRaw);
    category->setSortOrder(sortOrder);
    category->setIsArchived(isArchived);
    category->setArchivedAt(archivedAt);
    category->setReplacementCategoryID(replacementCategoryID);
    category->setUpdatedAt(updatedAt);
}

// Holds the category fields together with `updatedAt`, since the writes here that refile a
// bookmark or change its category name also stamp it. As with the category copy, `bookmark` must
// be initialised first because the rest is read through it.
SqliteCategoryRepository::BookmarkCategoryState::BookmarkCategoryState(std::shared_ptr<Bookmark> b)
    : bookmark(std::move(b)), category(bookmark->category()), categoryID(bookmark->categoryID()),
      categoryAssignmentSourceRaw(bookmark->categoryAssignmentSourceRaw()),
      categoryAssignmentUpdatedAt(bookmark->categoryAssignmentUpdatedAt()),
      categoryAssignmentOriginBookmarkID(bookmark->categoryAssignmentOriginBookmarkID()),
      updatedAt(bookmark->updatedAt())
{}

void SqliteCategoryRepository::BookmarkCategoryState::restore() const
{
    bookmark->setCategory(category);
    bookmark->setCategoryID(categoryID);
    bookmark->setCategoryAssignmentSourceRaw(categoryAssignmentSourceRaw);
    bookmark->setCategoryAssignmentUpdatedAt(categoryAssignmentUpdatedAt);
    bookmark->setCategoryAssignmentOriginBookmarkID(categoryAssignmentOriginBookmarkID);
    bookmark->setUpdatedAt(updatedAt);
}

// Keeps only pointers to the context and the clock, so both must outlive the repository.
SqliteCategoryRepository::SqliteCategoryRepository(ModelContext& context, const Clock& clock,
                                                   SaveFunction saveModelContext)
    : context_(&context), clock_(&clock), saveModelContext_(std::move(saveModelContext))
{
    requireMainThread("SqliteCategoryRepository()");
    // An empty save function means the context's own save. The lambda copies the context pointer
    // instead of capturing `this`, so it does not depend on where the repository object lives.
    if (!saveModelContext_)
        saveModelContext_ = [context = context_] { context->save(); };
}

// The one way to the store for all writes here. The caller takes the states before it changes
// anything; `changes` may itself throw, as the name check during onboarding can, and is undone
// like a failed save. The error is passed on after the undo, so the caller sees the original
// exception.
void SqliteCategoryRepository::commit(const QList<SavedCategoryState>& categories,
                                      const QList<BookmarkCategoryState>& bookmarks,
                                      const std::function<void()>& changes)
{
    try {
        changes();
        saveModelContext_();
    } catch (...) {
        // The copies cover existing records only. Records inserted by `changes` are in neither
        // list, and undoing them is left to the context's rollback.
        for (const auto& state : categories)
            state.restore();
        for (const auto& state : bookmarks)
            state.restore();
        context_->rollback();
        throw;
    }
}

QList<std::shared_ptr<Bookmark>> SqliteCategoryRepository::fetchBookmarks()
{
    return context_->fetch<Bookmark>();
}

// Archived categories are included, so a caller that wants the usable ones has to filter or call
// `activeCategories`.
CategoryList SqliteCategoryRepository::allCategories()
{
    requireMainThread("SqliteCategoryRepository::allCategories");
    CategoryList categories = context_->fetch<SavedCategory>();
    sortCanonically(categories);
    return categories;
}

// The result has exactly one category with the fallback id, even on an empty store. The loop skips
// that id and the fallback is added afterwards, so neither a stored copy in need of repair nor a
// second one is listed.
CategoryList SqliteCategoryRepository::activeCategories()
{
    requireMainThread("SqliteCategoryRepository::activeCategories");
    const CategoryList all = allCategories();
    const QUuid fallbackID = CategoryAssignmentPolicy::fallbackCategoryID();
    std::shared_ptr<SavedCategory> fallback = firstWithID(all, fallbackID);
    // A read does not write: the made fallback is only placed in the returned list. Callers that
    // change it must go through `persistedCategory` inside a commit.
    if (!fallback || fallback->needsFallbackRepair())
        fallback = SavedCategory::makeFallback(fallback);

    CategoryList active;
    for (const auto& category : all)
        if (!category->isArchived() && category->id() != fallbackID)
            active.append(category);
    active.append(fallback);
    sortCanonically(active);
    return active;
}

// The fallback id goes through the active list and therefore finds a category even when none is
// stored. Other ids are looked up among all categories, so the result may be archived, or null for
// an unknown id.
std::shared_ptr<SavedCategory> SqliteCategoryRepository::category(const QUuid& id)
{
    requireMainThread("SqliteCategoryRepository::category");
    return firstWithID(isFallbackID(id) ? activeCategories() : allCategories(), id);
}

QList<CategoryChoice> SqliteCategoryRepository::categoryChoices()
{
    requireMainThread("SqliteCategoryRepository::categoryChoices");
    return categoryChoices(std::nullopt);
}

// Gives each active category a label that no other choice shares under `comparisonKey`. A first
// pass counts the display names, so that a collision is known before the first of the colliding
// categories gets its label.
QList<CategoryChoice> SqliteCategoryRepository::categoryChoices(const std::optional<Locale>& locale)
{
    requireMainThread("SqliteCategoryRepository::categoryChoices");
    const CategoryList active = activeCategories();
    QStringList displayNames;
    QHash<QString, int> counts;
    for (const auto& category : active) {
        displayNames.append(category->displayName(locale));
        ++counts[comparisonKey(displayNames.last())];
    }

    QList<CategoryChoice> choices;
    QSet<QString> used;
    for (qsizetype i = 0; i < active.size(); ++i) {
        const auto& category = active[i];
        const bool collides = counts.value(comparisonKey(displayNames[i])) > 1;
        // In a collision a built-in category falls back to its stored name, while one without a
        // built-in key keeps its display name.
        const QString base = category->builtInKeyRaw() && collides ? category->name() : displayNames[i];
        QString candidate = base;
        // Tries suffixes until one is free. Three categories without a built-in key, all called
        // "News", become "News", "News (2)" and "News (3)". A later one really named "News (2)"
        // finds that label taken and becomes "News (2) (2)".
        for (int n = 2; used.contains(comparisonKey(candidate)); ++n)
            candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        used.insert(comparisonKey(candidate));
        choices.append({category->id(), candidate, category->name()});
    }
    return choices;
}

// Validation comes before the limit, so a bad name or icon is reported even when the list is full.
// The active list includes the fallback, which therefore takes up one of the permitted places.
std::shared_ptr<SavedCategory> SqliteCategoryRepository::createCategory(const CategoryDraft& draft)
{
    requireMainThread("SqliteCategoryRepository::createCategory");
    const CategoryList active = activeCategories();
    const ValidatedName validated = validateCategory(draft.name, draft.iconKind, draft.iconValue, std::nullopt, active);
    if (active.size() >= maximumActiveCategories)
        fail(Failure::categoryLimitReached);

    const Date t = clock_->now();
    SavedCategory::Values values;
    values.id = Uuid::random();
    values.recordID = Uuid::random();
    values.name = validated.trimmedName;
    values.iconKind = draft.iconKind;
    values.iconValue = draft.iconValue;
    values.colorKey = draft.colorKey;
    // Places count from 0, so with five active categories at 0 to 4 the new one gets 5 and comes
    // after them, the fallback included.
    values.sortOrder = active.size();
    values.createdAt = t;
    values.updatedAt = t;
    auto created = SavedCategory::make(values);
    // No states are passed because no existing record is changed; a failed save only has the
    // insertion to undo.
    commit({}, {}, [&] { context_->insert(created); });
    return created;
}

// Works on the stored record with the given one's id, not on the object passed in, which may be
// out of date. Icon and colour are taken from the draft in both modes; the name is used, and
// checked, only for a rename. The fallback is refused, as is a category that is archived or no
// longer stored.
void SqliteCategoryRepository::updateCategory(const std::shared_ptr<SavedCategory>& given, const CategoryDraft& draft,
                                              CategoryNameUpdate nameUpdate)
{
    requireMainThread("SqliteCategoryRepository::updateCategory");
    if (given->isFallbackCategory())
        fail(Failure::protectedCategory);
    const CategoryList all = allCategories();
    const std::shared_ptr<SavedCategory> stored = firstWithID(all, given->id());
    if (!stored || stored->isArchived())
        fail(Failure::missingCategory);

    QString newName = stored->name();
    QList<std::shared_ptr<Bookmark>> affected;
    if (nameUpdate == CategoryNameUpdate::rename) {
        CategoryList storedActive;
        for (const auto& category : all)
            if (!category->isArchived())
                storedActive.append(category);
        // Its own id is excluded, so a category can keep its name or change only its letter case
        // without counting as its own duplicate.
        newName = validateCategory(draft.name, draft.iconKind, draft.iconValue, stored->id(), storedActive).trimmedName;
        // Bookmarks carry the category's name as text beside its id, so a rename has to rewrite
        // them. Those that already have the new text are left out and keep their `updatedAt`.
        for (const auto& bookmark : fetchBookmarks())
            if (bookmark->categoryID() == stored->id() && !Text::sameOptionalText(bookmark->category(), newName))
                affected.append(bookmark);
    } else if (draft.iconKind == CategoryIconKind::emoji) {
        if (!isValidEmoji(draft.iconValue))
            fail(Failure::invalidEmoji);
    } else if (!CategorySymbolCatalog::allowedSymbols().contains(draft.iconValue)) {
        fail(Failure::invalidSymbol);
    }

    const QList<SavedCategoryState> categoryStates{SavedCategoryState(stored)};
    QList<BookmarkCategoryState> bookmarkStates;
    for (const auto& bookmark : affected)
        bookmarkStates.append(BookmarkCategoryState(bookmark));
    const Date t = clock_->now();
    commit(categoryStates, bookmarkStates, [&] {
        if (nameUpdate == CategoryNameUpdate::rename) {
            stored->setName(newName);
            // With the key gone, `comparisonNames` counts only the new name for this category, and
            // the built-in's names in the content languages become free for others.
            stored->setBuiltInKeyRaw(std::nullopt);
        }
        stored->setIconKind(draft.iconKind);
        stored->setIconValue(draft.iconValue);
        stored->setColorKey(draft.colorKey);
        stored->setUpdatedAt(t);
        for (const auto& bookmark : affected) {
            // An assignment without a date takes the bookmark's previous `updatedAt`. This has to
            // happen before that value is overwritten below, or the rename would pass for the time
            // of the assignment.
            if (!bookmark->categoryAssignmentUpdatedAt() && bookmark->categoryAssignmentSource())
                bookmark->setCategoryAssignmentUpdatedAt(bookmark->updatedAt());
            bookmark->setCategory(newName);
            bookmark->setUpdatedAt(t);
        }
    });
}

// Turns an entry of the active list into a record that can be changed and saved. Ordinary
// categories and a fallback already in a context come back unchanged. For a made fallback, the
// stored record is reset to its defaults and returned if there is one; otherwise the made one is
// inserted. Call it only inside `commit`, since it changes the context, and change the returned
// record, which may be a different object from the argument.
std::shared_ptr<SavedCategory> SqliteCategoryRepository::persistedCategory(
    const std::shared_ptr<SavedCategory>& category)
{
    if (!category->isFallbackCategory() || category->modelContext())
        return category;
    if (auto stored = firstWithID(allCategories(), CategoryAssignmentPolicy::fallbackCategoryID())) {
        stored->restoreFallbackDefaults();
        stored->setUpdatedAt(clock_->now());
        return stored;
    }
    context_->insert(category);
    return category;
}

void SqliteCategoryRepository::reorderCategories(const QList<QUuid>& ids)
{
    requireMainThread("SqliteCategoryRepository::reorderCategories");
    const CategoryList active = activeCategories();
    QHash<QUuid, std::shared_ptr<SavedCategory>> byID;
    for (const auto& category : active)
        byID.insert(category->id(), category);
    // The ids must be the active categories exactly, fallback included, each once. For active A, B
    // and C, the list A, A, B passes the size check but makes a set of two and is refused; A, B, D
    // fails the set comparison.
    const QSet<QUuid> given(ids.begin(), ids.end());
    if (ids.size() != active.size() || given.size() != ids.size()
        || given != QSet<QUuid>(byID.keyBegin(), byID.keyEnd()))
        fail(Failure::missingCategory);

    CategoryList ordered;
    for (const QUuid& id : ids)
        ordered.append(byID.value(id));
    const Date t = clock_->now();
    QList<SavedCategoryState> states;
    // Taken from the stored records and not from `active`, because the active list may hold a made
    // fallback while `persistedCategory` changes the stored one.
    for (const auto& category : allCategories())
        states.append(SavedCategoryState(category));
    commit(states, {}, [&] {
        // The position in the given list becomes the place, counted from 0. Each record is
        // stamped, including those whose place stays the same.
        for (qsizetype i = 0; i < ordered.size(); ++i) {
            const auto record = persistedCategory(ordered[i]);
            record->setSortOrder(i);
            record->setUpdatedAt(t);
        }
    });
}

// Moves the category's bookmarks to the replacement, marks the category archived and closes the
// gap in the order. Both categories are looked up again among the active ones, so an already
// archived category counts as missing and an archived replacement as invalid. The replacement may
// be the fallback, even one not yet stored, since it is among the remaining categories that are
// stored below.
void SqliteCategoryRepository::archiveCategory(const std::shared_ptr<SavedCategory>& given,
                                               const std::shared_ptr<SavedCategory>& givenReplacement)
{
    requireMainThread("SqliteCategoryRepository::archiveCategory");
    if (given->isFallbackCategory())
        fail(Failure::protectedCategory);
    const CategoryList active = activeCategories();
    const auto category = firstWithID(active, given->id());
    if (!category)
        fail(Failure::missingCategory);
    if (givenReplacement->id() == category->id())
        fail(Failure::invalidReplacement);
    const auto replacement = firstWithID(active, givenReplacement->id());
    if (!replacement)
        fail(Failure::invalidReplacement);

    QList<std::shared_ptr<Bookmark>> moved;
    for (const auto& bookmark : fetchBookmarks())
        if (bookmark->categoryID() == category->id())
            moved.append(bookmark);
    CategoryList remaining;
    for (const auto& other : active)
        if (other->id() != category->id())
            remaining.append(other);
    sortCanonically(remaining);
    QList<SavedCategoryState> categoryStates;
    // All stored categories are copied, for the reason given by the reordering: the fallback
    // changed in the commit may not be the object in the active list.
    for (const auto& stored : allCategories())
        categoryStates.append(SavedCategoryState(stored));
    QList<BookmarkCategoryState> bookmarkStates;
    for (const auto& bookmark : moved)
        bookmarkStates.append(BookmarkCategoryState(bookmark));
    const Date t = clock_->now();

    const auto targetID = CategoryAssignmentPolicy::specificCategoryID(replacement->id());
    const auto targetName = CategoryAssignmentPolicy::specificCategoryName(replacement->name(), replacement->id());
    // These changes are made ahead of `commit`, which can still undo them because the states above
    // already hold the old values. The copies must therefore stay before this loop.
    for (const auto& bookmark : moved) {
        bookmark->setCategoryID(targetID);
        bookmark->setCategory(targetName);
        // A move caused by archiving is recorded as a manual assignment made now, whatever the
        // source was before, with the bookmark itself as its origin.
        bookmark->setCategoryAssignmentSourceRaw(toRaw(CategoryAssignmentSource::manual));
        bookmark->setCategoryAssignmentUpdatedAt(t);
        bookmark->setCategoryAssignmentOriginBookmarkID(bookmark->id());
        bookmark->setUpdatedAt(t);
    }
    category->setIsArchived(true);
    category->setArchivedAt(t);
    category->setUpdatedAt(t);
    category->setReplacementCategoryID(replacement->id());
    commit(categoryStates, bookmarkStates, [&] {
        // Renumbers without a gap and touches only what moves. With places 0, 1, 2, 3 and the
        // second archived, the remaining 0, 2, 3 become 0, 1, 2: the first needs no new place, the
        // other two are changed and stamped.
        for (qsizetype k = 0; k < remaining.size(); ++k) {
            const auto record = persistedCategory(remaining[k]);
            if (record->sortOrder() != k) {
                record->setSortOrder(k);
                record->setUpdatedAt(t);
            }
        }
    });
}

// The bookmark must belong to this repository's context, as that is the one saved here. The
// category is looked up by id again. The save runs even when `applyAssignment` finds nothing to
// change.
void SqliteCategoryRepository::assignCategory(const std::shared_ptr<SavedCategory>& given,
                                              const std::shared_ptr<Bookmark>& bookmark,
                                              CategoryAssignmentSource source)
{
    requireMainThread("SqliteCategoryRepository::assignCategory");
    if (bookmark->modelContext() != context_)
        fail(Failure::invalidBookmarkContext);
    const auto resolved = category(given->id());
    if (!resolved || resolved->isArchived())
        fail(Failure::missingCategory);
    commit({}, {BookmarkCategoryState(bookmark)}, [&] { applyAssignment(resolved, bookmark, source); });
}

// Writes only what differs, so repeating an assignment leaves the bookmark's dates alone. It uses
// just the id and name of the category, so a fallback that is not stored can be assigned without
// being inserted.
void SqliteCategoryRepository::applyAssignment(const std::shared_ptr<SavedCategory>& category,
                                               const std::shared_ptr<Bookmark>& bookmark,
                                               CategoryAssignmentSource source)
{
    const bool isFallback = category->isFallbackCategory();
    const auto targetID = CategoryAssignmentPolicy::specificCategoryID(category->id());
    const auto targetName = CategoryAssignmentPolicy::specificCategoryName(category->name(), category->id());
    const auto currentSource = bookmark->categoryAssignmentSource();
    // A new source alone counts as a change: the same category assigned again from another source
    // gets a new assignment date.
    const bool changed = bookmark->categoryID() != targetID || !currentSource || *currentSource != source;
    // Only the fallback asks for a complete record: a missing assignment date or origin is filled
    // in even if category, source and name already match.
    const bool incomplete
        = isFallback && (!bookmark->categoryAssignmentUpdatedAt() || !bookmark->categoryAssignmentOriginBookmarkID());
    const bool nameMatches = Text::sameOptionalText(bookmark->category(), targetName);
    if (!changed && !incomplete && nameMatches)
        return;

    const Date t = clock_->now();
    // When only the name text or missing details are being filled in, the assignment itself is
    // old. It gets the bookmark's previous `updatedAt`, read here before the last line replaces it
    // with the present time.
    if (!changed && !bookmark->categoryAssignmentUpdatedAt())
        bookmark->setCategoryAssignmentUpdatedAt(bookmark->updatedAt());
    bookmark->setCategoryID(targetID);
    bookmark->setCategory(targetName);
    bookmark->setCategoryAssignmentSourceRaw(toRaw(source));
    if (changed) {
        bookmark->setCategoryAssignmentUpdatedAt(t);
        bookmark->setCategoryAssignmentOriginBookmarkID(bookmark->id());
    }
    if (isFallback && !bookmark->categoryAssignmentOriginBookmarkID())
        bookmark->setCategoryAssignmentOriginBookmarkID(bookmark->id());
    bookmark->setUpdatedAt(t);
}

// True only while the store holds exactly the built-in categories, none archived. The count and
// the set of ids are both needed: the count rules out additional records, and the set rules out a
// right number made up of duplicates or other ids.
bool SqliteCategoryRepository::needsOnboarding()
{
    requireMainThread("SqliteCategoryRepository::needsOnboarding");
    const CategoryList all = allCategories();
    if (all.size() != qsizetype(allCases<BookmarkCategory>.size()))
        return false;
    QSet<QUuid> ids;
    for (const auto& category : all) {
        if (category->isArchived())
            return false;
        ids.insert(category->id());
    }
    QSet<QUuid> builtIns;
    for (BookmarkCategory builtIn : allCases<BookmarkCategory>)
        builtIns.insert(BuiltInCategory::id(builtIn));
    return ids == builtIns;
}

// Turns the untouched built-in set into the chosen one: selected built-ins stay, additional
// presets are created, the rest is archived with the fallback as replacement. An empty selection
// returns before the onboarding check, so it changes nothing and does not fail even later on. The
// order of the presets becomes the order of the categories.
void SqliteCategoryRepository::applyOnboardingSelection(const OnboardingCategorySelection& selection)
{
    requireMainThread("SqliteCategoryRepository::applyOnboardingSelection");
    const auto& presets = selection.presets;
    if (presets.isEmpty())
        return;
    if (!needsOnboarding())
        fail(Failure::missingCategory);
    if (presets.size() > CategoryPresetCatalog::maximumSelectionCount)
        fail(Failure::categoryLimitReached);
    QSet<QString> presetIDs;
    for (const CategoryPreset& preset : presets)
        presetIDs.insert(preset.id);
    if (presetIDs.size() != presets.size())
        fail(Failure::duplicateName);

    const CategoryList active = activeCategories();
    const auto fallback = firstWithID(active, CategoryAssignmentPolicy::fallbackCategoryID());
    if (!fallback)
        fail(Failure::missingCategory);
    QHash<QUuid, std::shared_ptr<SavedCategory>> byID;
    for (const auto& category : active)
        byID.insert(category->id(), category);
    QList<SavedCategoryState> states;
    for (const auto& category : active)
        states.append(SavedCategoryState(category));
    const Date t = clock_->now();

    const auto builtInRecord = [&](BookmarkCategory builtIn) {
        auto record = byID.value(BuiltInCategory::id(builtIn));
        if (!record)
            fail(Failure::missingCategory);
        return record;
    };
    // Collected before the commit for two reasons: a missing built-in fails before anything
    // changes, and a new preset's name is compared with every selected built-in, also those that
    // come later in the selection.
    CategoryList selectedBuiltIns;
    for (const CategoryPreset& preset : presets)
        if (auto builtIn = preset.builtInCategory(); builtIn && *builtIn != BookmarkCategory::other)
            selectedBuiltIns.append(builtInRecord(*builtIn));

    commit(states, {}, [&] {
        CategoryList order;
        CategoryList created;
        for (const CategoryPreset& preset : presets) {
            if (const auto builtIn = preset.builtInCategory()) {
                // The `other` preset is skipped because the fallback is added at the end in any
                // case.
                if (*builtIn != BookmarkCategory::other)
                    order.append(builtInRecord(*builtIn));
                continue;
            }
            const QString name
                = KitLocalization::localized(std::get<CategoryPreset::Additional>(preset.source).localizationKey);
            // Compared with the selected built-ins, the presets created so far and the fallback.
            // Built-ins that were not selected are left out, since they are archived below and do
            // not hold on to their names.
            const ValidatedName validated
                = validateCategory(name, CategoryIconKind::symbol, preset.symbolName, std::nullopt,
                                   selectedBuiltIns + created + CategoryList{fallback});
            SavedCategory::Values values;
            values.id = Uuid::random();
            values.recordID = Uuid::random();
            values.name = validated.trimmedName;
            values.iconKind = CategoryIconKind::symbol;
            values.iconValue = preset.symbolName;
            values.colorKey = preset.colorKey;
            values.createdAt = t;
            values.updatedAt = t;
            auto record = SavedCategory::make(values);
            context_->insert(record);
            created.append(record);
            order.append(record);
        }
        for (const auto& category : active) {
            // `contains` compares pointers here. It works because `byID` was filled from this same
            // `active` list; records fetched anew need not be the same objects.
            if (category->id() == fallback->id() || order.contains(category))
                continue;
            category->setIsArchived(true);
            category->setArchivedAt(t);
            category->setUpdatedAt(t);
            category->setReplacementCategoryID(fallback->id());
        }
        // Added last, so the fallback closes the list. Selecting a built-in, `other` and an
        // additional preset gives the places 0 and 1 to the first and third, and 2 to the
        // fallback.
        order.append(fallback->modelContext() ? fallback : persistedCategory(fallback));
        for (qsizetype i = 0; i < order.size(); ++i) {
            order[i]->setSortOrder(i);
            order[i]->setUpdatedAt(t);
        }
    });
}

// The comparison keys a category occupies. One with a known built-in key holds its stored name,
// the built-in's raw name and its localised name in each content language, so a new category
// cannot take a name that would collide after a change of language. An unknown key adds nothing to
// the stored name.
QStringList SqliteCategoryRepository::comparisonNames(const SavedCategory& category)
{
    QStringList names{comparisonKey(category.name())};
    const auto key = category.builtInKeyRaw();
    if (!key)
        return names;
    for (BookmarkCategory builtIn : allCases<BookmarkCategory>) {
        if (*key != BuiltInCategory::localizationKey(builtIn))
            continue;
        names.append(comparisonKey(toRaw(builtIn)));
        for (AppContentLanguage language : allCases<AppContentLanguage>)
            names.append(comparisonKey(KitLocalization::localized(*key, ContentLanguage::locale(language))));
        break;
    }
    return names;
}

// Reports the first problem in a fixed order: empty, too long, duplicate, then icon. `among` sets
// the scope of the duplicate check; callers leave archived categories out, so their names can be
// used again. The result carries the trimmed name, which is the one to store.
SqliteCategoryRepository::ValidatedName SqliteCategoryRepository::validateCategory(
    const QString& name, CategoryIconKind iconKind, const QString& iconValue, const std::optional<QUuid>& excludingID,
    const QList<std::shared_ptr<SavedCategory>>& among)
{
    const QString trimmed = Text::trimmed(name);
    if (trimmed.isEmpty())
        fail(Failure::emptyName);
    // Counts graphemes and not code units, so an emoji built from several code points uses up one
    // place of the limit.
    if (Text::graphemeCount(trimmed) > CategoryDraft::maximumNameLength)
        fail(Failure::nameTooLong);
    const QString key = comparisonKey(trimmed);
    for (const auto& other : among) {
        if (excludingID && other->id() == *excludingID)
            continue;
        if (comparisonNames(*other).contains(key))
            fail(Failure::duplicateName);
    }
    if (iconKind == CategoryIconKind::emoji) {
        if (!isValidEmoji(iconValue))
            fail(Failure::invalidEmoji);
    } else if (!CategorySymbolCatalog::allowedSymbols().contains(iconValue)) {
        fail(Failure::invalidSymbol);
    }
    return {trimmed, key};
}

// Place first, then creation date, then the id as text, so records with equal places still have a
// fixed order between fetches. Two at place 3 are listed with the earlier created one first.
bool SqliteCategoryRepository::isOrderedBefore(const SavedCategory& a, const SavedCategory& b)
{
    if (a.sortOrder() != b.sortOrder())
        return a.sortOrder() < b.sortOrder();
    if (a.createdAt() != b.createdAt())
        return a.createdAt() < b.createdAt();
    return Uuid::text(a.id()) < Uuid::text(b.id());
}

QString CategoryDraft::trimmedName() const
{
    return Text::trimmed(name);
}

// The same length rule as in `validateCategory`, without its duplicate and icon checks. A name of
// spaces only trims to a count of 0 and is not valid.
bool CategoryDraft::hasValidNameLength() const
{
    const qsizetype count = Text::graphemeCount(trimmedName());
    return count >= 1 && count <= maximumNameLength;
}

}  // namespace pellora
