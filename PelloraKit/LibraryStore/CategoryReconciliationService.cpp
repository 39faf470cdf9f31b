/*
 * Brings the stored categories and the bookmarks that point at them back into agreement inside one
 * model context. Category rows are first reduced to a map with one row per id, then completed and
 * repaired. Each bookmark is checked against that map, so the category steps must come before the
 * bookmark loop. Edits stay in the context and are written by a single save at the end. A bookmark
 * whose category cannot be resolved is reported to the recorder and does not stop the pass.
 */
#include "PelloraKit/LibraryStore/CategoryReconciliationService.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "PelloraKit/LibraryStore/SqliteCategoryRepository.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QSet>
#include <algorithm>
#include <array>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcReconciliation, "CategoryReconciliation")

namespace {

bool hasKnownSource(const Bookmark& bookmark)
{
    return bookmark.categoryAssignmentSource().has_value();
}

// Negative, zero or positive as `a` is less than, equal to or greater than `b`; absent is least.
template <class T, class Compare>
int compareOptional(const std::optional<T>& a, const std::optional<T>& b, Compare compare)
{
    // Converting presence to 0 or 1 gives 0 when both are absent, -1 when only `a` is absent and 1
    // when only `b` is. `compare` therefore runs only on two present values.
    if (!a || !b)
        return int(bool(a)) - int(bool(b));
    return compare(*a, *b);
}

int compareText(const QString& a, const QString& b)
{
    const auto order = Text::compareNfcScalars(a, b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareDates(Date a, Date b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Orders ids by their text form, so the result follows the same text comparison as the other
// string fields.
int compareIds(const QUuid& a, const QUuid& b)
{
    return compareText(Uuid::text(a), Uuid::text(b));
}

}  // namespace

void LogCategoryReconciliationDiagnosticsRecorder::record(const CategoryReconciliationDiagnostic& diagnostic)
{
    qCCritical(lcReconciliation).noquote()
        << QStringLiteral("Replacement integrity failure=%1 bookmarkID=%2 startingCategoryID=%3")
               .arg(toRaw(diagnostic.failure), Uuid::text(diagnostic.bookmarkID),
                    Uuid::text(diagnostic.startingCategoryID));
}

// The service keeps plain pointers to the context and the clock, so both must outlive it. The
// recorder is called without a null check and must be set.
CategoryReconciliationService::CategoryReconciliationService(
    ModelContext& context, const Clock& clock,
    std::shared_ptr<CategoryReconciliationDiagnosticsRecording> diagnosticsRecorder, SaveFunction saveModelContext)
    : context_(&context), clock_(&clock), recorder_(std::move(diagnosticsRecorder)),
      saveModelContext_(std::move(saveModelContext))
{
    requireMainThread("CategoryReconciliationService()");
    // An empty save function is replaced by a plain save of the context. The lambda captures the
    // context pointer and not `this`, so it does not depend on the service's own address.
    if (!saveModelContext_)
        saveModelContext_ = [context = context_] { context->save(); };
}

bool CategoryReconciliationService::reconcile()
{
    requireMainThread("CategoryReconciliationService::reconcile");
    // The pass needs a context without pending changes: its save would commit the caller's unsaved
    // edits, and its rollback after a failed save would discard them.
    if (context_->hasChanges())
        throw CategoryReconciliationError();
    const auto categories = context_->fetch<SavedCategory>();
    const auto bookmarks = context_->fetch<Bookmark>();
    // Read once, so rows and bookmarks touched in the same pass carry the same time.
    const Date now = clock_->now();
    bool changed = false;

    // Duplicate rows: one survivor per id.
    QList<QUuid> order;
    // QHash has no defined iteration order, so `order` remembers the ids as they were first
    // fetched and the groups are later walked in that sequence.
    QHash<QUuid, QList<std::shared_ptr<SavedCategory>>> groups;
    for (const auto& category : categories) {
        if (!groups.contains(category->id()))
            order.append(category->id());
        groups[category->id()].append(category);
    }
    CategoryMap byID;
    for (const QUuid& id : order) {
        const auto& group = groups[id];
        const auto survivor = preferredDuplicate(group);
        // Only survivors enter the map, so no later step can resolve to a row that is being
        // deleted.
        byID.insert(id, survivor);
        for (const auto& row : group)
            if (row != survivor) {
                context_->deleteRecord(row);
                changed = true;
            }
    }

    // Looks for the id alone, so an archived built-in counts as present and is not created again.
    for (BookmarkCategory builtIn : allCases<BookmarkCategory>) {
        const QUuid id = BuiltInCategory::id(builtIn);
        if (byID.contains(id))
            continue;
        auto row = SavedCategory::makeBuiltIn(builtIn);
        row->setCreatedAt(now);
        row->setUpdatedAt(now);
        context_->insert(row);
        byID.insert(id, row);
        changed = true;
    }

    // `operator[]` would insert a null pointer for an absent id, and the next line dereferences
    // the result. The fallback's row must therefore be in the map before this point, which is why
    // seeding runs first.
    const auto& fallback = byID[CategoryAssignmentPolicy::fallbackCategoryID()];
    if (fallback->needsFallbackRepair()) {
        fallback->restoreFallbackDefaults();
        fallback->setUpdatedAt(now);
        changed = true;
    }

    // The call stands left of `||` on purpose: with `changed` first, short-circuiting would skip
    // the remaining bookmarks after the first change.
    for (const auto& bookmark : bookmarks)
        changed = reconcileBookmark(*bookmark, byID, now) || changed;

    QList<std::shared_ptr<SavedCategory>> active;
    for (const auto& row : std::as_const(byID))
        if (!row->isArchived())
            active.append(row);
    std::sort(active.begin(), active.end(),
              [](const auto& a, const auto& b) { return SqliteCategoryRepository::isOrderedBefore(*a, *b); });
    // Gives active rows the positions 0, 1, 2 and so on without gaps. Sort orders 0, 2, 5 become
    // 0, 1, 2, and only the last two rows get a new update time. Archived rows keep their number.
    for (qsizetype k = 0; k < active.size(); ++k)
        if (active[k]->sortOrder() != k) {
            active[k]->setSortOrder(k);
            active[k]->setUpdatedAt(now);
            changed = true;
        }

    // An unchanged library is not saved at all. When saving throws, the edits are rolled back so
    // the context does not keep half-accepted changes, and the caller receives the original
    // exception.
    if (changed) {
        try {
            saveModelContext_();
        } catch (...) {
            context_->rollback();
            throw;
        }
    }
    return changed;
}

// Returns whether this bookmark was modified, and leaves saving to the caller. A bookmark without
// an id first gets one from its old label, then passes through the same row checks as the others.
bool CategoryReconciliationService::reconcileBookmark(Bookmark& bookmark, const CategoryMap& byID, Date now)
{
    const QUuid fallbackID = CategoryAssignmentPolicy::fallbackCategoryID();
    bool changed = false;
    // Fills only the fields that are absent and leaves the bookmark's own update time alone.
    const auto fillMetadata = [&](Date assignedAt) {
        if (!bookmark.categoryAssignmentUpdatedAt()) {
            bookmark.setCategoryAssignmentUpdatedAt(assignedAt);
            changed = true;
        }
        if (!bookmark.categoryAssignmentOriginBookmarkID()) {
            bookmark.setCategoryAssignmentOriginBookmarkID(bookmark.id());
            changed = true;
        }
    };

    std::optional<QUuid> categoryID = bookmark.categoryID();
    // A bookmark already on the fallback is left as it is, including its label and metadata. An
    // absent id never equals the fallback, so it goes on to the label handling below.
    if (categoryID == fallbackID)
        return false;
    if (!categoryID) {
        const auto label = bookmark.category();
        const QString trimmed = label ? Text::trimmed(*label) : QString();
        // Without id and label but with a known source, only missing metadata is filled in. A
        // label that is present but blank does not take this path and ends at the next check.
        if (!label && hasKnownSource(bookmark)) {
            fillMetadata(bookmark.updatedAt());
            return changed;
        }
        if (trimmed.isEmpty())
            return false;
        const BookmarkCategory legacy = builtInCategory(trimmed);
        bookmark.setCategoryID(BuiltInCategory::id(legacy));
        bookmark.setCategory(toRaw(legacy));
        // A manual choice stays manual. Any other source, including an absent one, is recorded as
        // AI.
        if (bookmark.categoryAssignmentSource() != CategoryAssignmentSource::manual)
            bookmark.setCategoryAssignmentSourceRaw(toRaw(CategoryAssignmentSource::ai));
        bookmark.setCategoryAssignmentUpdatedAt(now);
        bookmark.setCategoryAssignmentOriginBookmarkID(bookmark.id());
        bookmark.setUpdatedAt(now);
        changed = true;
        // Read back so the freshly assigned built-in also goes through the checks below. Its row
        // may be archived and need a replacement, or carry a name other than the raw value just
        // stored.
        categoryID = bookmark.categoryID();
    }

    const auto row = byID.value(*categoryID);
    if (!row) {
        // The bookmark keeps its unresolved id. `changed` is still returned, not false, because
        // metadata or label edits made above have to be saved.
        recorder_->record({bookmark.id(), *categoryID, CategoryReplacementFailure::missingCategory});
        return changed;
    }
    if (row->isArchived()) {
        const auto resolved = resolveReplacement(row->id(), byID);
        if (const auto* failure = std::get_if<CategoryReplacementFailure>(&resolved)) {
            recorder_->record({bookmark.id(), row->id(), *failure});
            return changed;
        }
        const auto& target = std::get<std::shared_ptr<SavedCategory>>(resolved);
        // The policy derives both id and label from the target, so the two are set together. The
        // source becomes manual even when the earlier assignment came from the AI.
        bookmark.setCategoryID(CategoryAssignmentPolicy::specificCategoryID(target->id()));
        bookmark.setCategory(CategoryAssignmentPolicy::specificCategoryName(target->name(), target->id()));
        bookmark.setCategoryAssignmentSourceRaw(toRaw(CategoryAssignmentSource::manual));
        bookmark.setCategoryAssignmentUpdatedAt(now);
        bookmark.setCategoryAssignmentOriginBookmarkID(bookmark.id());
        bookmark.setUpdatedAt(now);
        return true;
    }
    // Must run before the label update below, which sets the bookmark's time to now. A missing
    // assignment time thus takes the older date.
    if (hasKnownSource(bookmark))
        fillMetadata(bookmark.updatedAt());
    const auto label = bookmark.category();
    // Canonical equality keeps a label that differs only in composed or decomposed accents from
    // counting as a change on each pass.
    if (!label || !Text::canonicallyEqual(*label, row->name())) {
        bookmark.setCategory(row->name());
        bookmark.setUpdatedAt(now);
        changed = true;
    }
    return changed;
}

// The group must not be empty. The latest update wins; at equal times an archived row beats an
// active one, and only then do the remaining fields decide. A complete tie keeps the earlier row.
std::shared_ptr<SavedCategory> CategoryReconciliationService::preferredDuplicate(
    const QList<std::shared_ptr<SavedCategory>>& group)
{
    std::shared_ptr<SavedCategory> survivor = group.front();
    for (qsizetype i = 1; i < group.size(); ++i) {
        const auto& candidate = group[i];
        const bool later = survivor->updatedAt() < candidate->updatedAt();
        const bool sameTime = candidate->updatedAt() == survivor->updatedAt();
        if (later || (sameTime && candidate->isArchived() && !survivor->isArchived())
            || (sameTime && candidate->isArchived() == survivor->isArchived() && isPreferred(*candidate, *survivor)))
            survivor = candidate;
    }
    return survivor;
}

// Compares field by field, and the first difference decides in favour of the greater value. A row
// with a built-in key thus beats one without when creation time and name agree. The record id
// comes last to separate rows alike in all other fields; equal rows give false.
bool CategoryReconciliationService::isPreferred(const SavedCategory& m, const SavedCategory& s)
{
    const int comparisons[] = {
        compareDates(m.createdAt(), s.createdAt()),
        compareText(m.name(), s.name()),
        compareOptional(m.builtInKeyRaw(), s.builtInKeyRaw(), compareText),
        compareText(m.iconKindRaw(), s.iconKindRaw()),
        compareText(m.iconValue(), s.iconValue()),
        compareText(m.colorKeyRaw(), s.colorKeyRaw()),
        m.sortOrder() < s.sortOrder() ? -1 : (m.sortOrder() > s.sortOrder() ? 1 : 0),
        compareOptional(m.archivedAt(), s.archivedAt(), compareDates),
        compareOptional(m.replacementCategoryID(), s.replacementCategoryID(), compareIds),
        compareIds(m.recordID(), s.recordID()),
    };
    for (int comparison : comparisons)
        if (comparison != 0)
            return comparison > 0;
    return false;
}

std::variant<std::shared_ptr<SavedCategory>, CategoryReplacementFailure>
CategoryReconciliationService::resolveReplacement(const QUuid& start, const CategoryMap& byID)
{
    // The start counts as visited, so a chain A to B to A is reported as a cycle when B is
    // examined.
    QSet<QUuid> visited{start};
    int budget = hopBudget;
    QUuid current = start;
    for (;;) {
        const auto row = byID.value(current);
        if (!row)
            return CategoryReplacementFailure::missingCategory;
        if (!row->isArchived())
            return row;
        const auto next = row->replacementCategoryID();
        if (!next)
            return CategoryReplacementFailure::archivedDeadEnd;
        // Decremented before the move, so a budget of 31 allows 30 hops: an active row behind 30
        // archived ones is found, but a 31st archived row with a successor fails. The test
        // precedes the cycle check, so a loop of 31 or more rows reports the hop limit instead.
        if (--budget == 0)
            return CategoryReplacementFailure::hopLimitExceeded;
        if (visited.contains(*next))
            return CategoryReplacementFailure::cycle;
        visited.insert(*next);
        current = *next;
    }
}

// Tries the raw values first, then the English labels, then the legacy lookup, and always yields a
// category. "Recipes" becomes "recipes", which the label table maps to `recipe` if no raw value
// matched before.
BookmarkCategory CategoryReconciliationService::builtInCategory(const QString& legacyName)
{
    const QString key = Text::lowercased(Text::trimmed(legacyName));
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        if (Text::canonicallyEqual(Text::lowercased(toRaw(category)), key))
            return category;
    static const std::array<std::pair<const char*, BookmarkCategory>, 11> english{{
        {"recipes", BookmarkCategory::recipe},
        {"travel", BookmarkCategory::travel},
        {"gadgets", BookmarkCategory::gadget},
        {"work", BookmarkCategory::work},
        {"development", BookmarkCategory::development},
        {"entertainment", BookmarkCategory::entertainment},
        {"news", BookmarkCategory::news},
        {"politics", BookmarkCategory::politics},
        {"economy", BookmarkCategory::economy},
        {"sports", BookmarkCategory::sports},
        {"other", BookmarkCategory::other},
    }};
    for (const auto& [label, category] : english)
        if (key == QLatin1String(label))
            return category;
    // The last lookup receives the trimmed, lower-cased key and not the name as stored.
    return BuiltInCategory::fromLegacyName(key);
}

}  // namespace pellora
