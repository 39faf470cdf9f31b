#pragma once

#include "PelloraKit/LibraryStore/CategoryRepository.h"
#include "platform/foundation/Clock.h"

#include <QSet>
#include <functional>

namespace pellora {

class ModelContext;

// The category repository on the library's shared model context. Every writing operation checks
// all its preconditions first, reads the clock once, ends with one save, and on a failed save
// restores what it changed, rolls the context back and passes the error on.
class SqliteCategoryRepository final : public CategoryRepository, public OnboardingCategoryConfiguring {
public:
    using SaveFunction = std::function<void()>;

    // `saveModelContext` defaults to saving the context. The clock must outlive the repository.
    SqliteCategoryRepository(ModelContext& context, const Clock& clock, SaveFunction saveModelContext = nullptr);

    QList<std::shared_ptr<SavedCategory>> activeCategories() override;
    QList<std::shared_ptr<SavedCategory>> allCategories() override;
    std::shared_ptr<SavedCategory> category(const QUuid& id) override;
    QList<CategoryChoice> categoryChoices() override;
    QList<CategoryChoice> categoryChoices(const std::optional<Locale>& locale);
    std::shared_ptr<SavedCategory> createCategory(const CategoryDraft& draft) override;
    void updateCategory(const std::shared_ptr<SavedCategory>& category, const CategoryDraft& draft,
                        CategoryNameUpdate name) override;
    void reorderCategories(const QList<QUuid>& ids) override;
    void archiveCategory(const std::shared_ptr<SavedCategory>& category,
                         const std::shared_ptr<SavedCategory>& replacement) override;
    void assignCategory(const std::shared_ptr<SavedCategory>& category, const std::shared_ptr<Bookmark>& bookmark,
                        CategoryAssignmentSource source) override;

    bool needsOnboarding() override;
    void applyOnboardingSelection(const OnboardingCategorySelection& selection) override;

    // The order of categories: sortOrder, then createdAt, then the upper-case id text.
    static bool isOrderedBefore(const SavedCategory& a, const SavedCategory& b);

private:
    struct ValidatedName {
        QString trimmedName;
        QString comparisonKey;
    };
    // Name, then icon; the first failing check throws its CategoryRepositoryError.
    static ValidatedName validateCategory(const QString& name, CategoryIconKind iconKind, const QString& iconValue,
                                          const std::optional<QUuid>& excludingID,
                                          const QList<std::shared_ptr<SavedCategory>>& among);
    // The current name's key, and for a built-in key its Japanese name's and its five localised names' keys.
    static QStringList comparisonNames(const SavedCategory& category);

    // Rollback snapshots.
    struct SavedCategoryState {
        std::shared_ptr<SavedCategory> category;
        QString name;
        std::optional<QString> builtInKeyRaw;
        QString iconKindRaw;
        QString iconValue;
        QString colorKeyRaw;
        qint64 sortOrder;
        bool isArchived;
        std::optional<Date> archivedAt;
        std::optional<QUuid> replacementCategoryID;
        Date updatedAt;

        explicit SavedCategoryState(std::shared_ptr<SavedCategory> category);
        void restore() const;
    };
    struct BookmarkCategoryState {
        std::shared_ptr<Bookmark> bookmark;
        std::optional<QString> category;
        std::optional<QUuid> categoryID;
        std::optional<QString> categoryAssignmentSourceRaw;
        std::optional<Date> categoryAssignmentUpdatedAt;
        std::optional<QUuid> categoryAssignmentOriginBookmarkID;
        Date updatedAt;

        explicit BookmarkCategoryState(std::shared_ptr<Bookmark> bookmark);
        void restore() const;
    };

    // The stored record to write in place of a (possibly transient) fallback.
    std::shared_ptr<SavedCategory> persistedCategory(const std::shared_ptr<SavedCategory>& category);
    void applyAssignment(const std::shared_ptr<SavedCategory>& category, const std::shared_ptr<Bookmark>& bookmark,
                         CategoryAssignmentSource source);
    // Runs `changes` then one save; on any failure restores the snapshots, rolls back, rethrows.
    void commit(const QList<SavedCategoryState>& categories, const QList<BookmarkCategoryState>& bookmarks,
                const std::function<void()>& changes);
    QList<std::shared_ptr<Bookmark>> fetchBookmarks();

    ModelContext* context_;
    const Clock* clock_;
    SaveFunction saveModelContext_;
};

}  // namespace pellora
