#pragma once

#include "PelloraKit/Library/BookmarkCategory.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QHash>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace pellora {

class Bookmark;
class ModelContext;
class SavedCategory;

class CategoryReconciliationError final : public Error {
public:
    enum class Case { dirtyContext };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case) { return {{{Case::dirtyContext, "dirtyContext"}}}; }
    Case errorCase() const { return Case::dirtyContext; }
    QString typeName() const override { return QStringLiteral("CategoryReconciliationError"); }
    QString caseName() const override { return toRaw(errorCase()); }
};

enum class CategoryReplacementFailure { cycle, missingCategory, archivedDeadEnd, hopLimitExceeded };

constexpr std::array<RawName<CategoryReplacementFailure>, 4> rawNames(CategoryReplacementFailure)
{
    return {{{CategoryReplacementFailure::cycle, "cycle"},
             {CategoryReplacementFailure::missingCategory, "missingCategory"},
             {CategoryReplacementFailure::archivedDeadEnd, "archivedDeadEnd"},
             {CategoryReplacementFailure::hopLimitExceeded, "hopLimitExceeded"}}};
}

struct CategoryReconciliationDiagnostic {
    QUuid bookmarkID;
    QUuid startingCategoryID;
    CategoryReplacementFailure failure;

    friend bool operator==(const CategoryReconciliationDiagnostic&, const CategoryReconciliationDiagnostic&) = default;
};

class CategoryReconciliationDiagnosticsRecording {
public:
    virtual ~CategoryReconciliationDiagnosticsRecording() = default;
    virtual void record(const CategoryReconciliationDiagnostic& diagnostic) = 0;
};

// Writes each diagnostic as an error line in the "CategoryReconciliation" logging category.
class LogCategoryReconciliationDiagnosticsRecorder final : public CategoryReconciliationDiagnosticsRecording {
public:
    void record(const CategoryReconciliationDiagnostic& diagnostic) override;
};

class CategoryReconciling {
public:
    virtual ~CategoryReconciling() = default;
    // True when the pass changed and saved anything.
    virtual bool reconcile() = 0;
};

// One pass over the stored categories and every bookmark's assignment: duplicate rows merged,
// built-ins seeded, the fallback repaired, legacy labels and replacement chains resolved, active
// rows renumbered; one save at the end, a rollback when it fails.
class CategoryReconciliationService final : public CategoryReconciling {
public:
    using SaveFunction = std::function<void()>;
    using CategoryMap = QHash<QUuid, std::shared_ptr<SavedCategory>>;
    static constexpr int hopBudget = 31;

    // The clock must outlive the service.
    CategoryReconciliationService(ModelContext& context, const Clock& clock,
                                  std::shared_ptr<CategoryReconciliationDiagnosticsRecording> diagnosticsRecorder,
                                  SaveFunction saveModelContext = nullptr);

    bool reconcile() override;

    static std::shared_ptr<SavedCategory> preferredDuplicate(const QList<std::shared_ptr<SavedCategory>>& group);
    static bool isPreferred(const SavedCategory& candidate, const SavedCategory& over);
    // The active row an archived row's chain leads to, or why there is none.
    static std::variant<std::shared_ptr<SavedCategory>, CategoryReplacementFailure> resolveReplacement(
        const QUuid& start, const CategoryMap& byID);
    static BookmarkCategory builtInCategory(const QString& legacyName);

private:
    bool reconcileBookmark(Bookmark& bookmark, const CategoryMap& byID, Date now);

    ModelContext* context_;
    const Clock* clock_;
    std::shared_ptr<CategoryReconciliationDiagnosticsRecording> recorder_;
    SaveFunction saveModelContext_;
};

}  // namespace pellora
