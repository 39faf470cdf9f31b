#pragma once

#include "PelloraKit/Library/CategoryAssignmentSource.h"
#include "PelloraKit/Library/CategoryColorKey.h"
#include "PelloraKit/Library/CategoryIconKind.h"
#include "PelloraKit/LibraryStore/CategoryPreset.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace pellora {

class Bookmark;
class SavedCategory;

// One category as offered to the AI classifier; prompt names are unique by comparison key.
struct CategoryChoice {
    QUuid id;
    QString promptName;
    QString storageName;  // the stored name, never a localised one

    friend bool operator==(const CategoryChoice&, const CategoryChoice&) = default;
};

struct OnboardingCategorySelection {
    QList<CategoryPreset> presets;

    friend bool operator==(const OnboardingCategorySelection&, const OnboardingCategorySelection&) = default;
};

// The user's input for a new or edited category.
struct CategoryDraft {
    static constexpr int maximumNameLength = 20;

    QString name{};  // as typed
    CategoryIconKind iconKind = CategoryIconKind::symbol;
    QString iconValue{};
    CategoryColorKey colorKey = CategoryColorKey::gray;

    QString trimmedName() const;
    // 1 to 20 grapheme clusters after trimming.
    bool hasValidNameLength() const;

    friend bool operator==(const CategoryDraft&, const CategoryDraft&) = default;
};

enum class CategoryNameUpdate { preserve, rename };

// The category API of the library. Main thread only, synchronous; failures are
// CategoryRepositoryError or a storage error, and leave categories and bookmarks as they were.
class CategoryRepository {
public:
    virtual ~CategoryRepository() = default;

    // Not archived, with exactly one fallback (a transient copy when the stored one is missing or
    // needs repair), in canonical order.
    virtual QList<std::shared_ptr<SavedCategory>> activeCategories() = 0;
    virtual QList<std::shared_ptr<SavedCategory>> allCategories() = 0;
    virtual std::shared_ptr<SavedCategory> category(const QUuid& id) = 0;
    virtual QList<CategoryChoice> categoryChoices() = 0;
    virtual std::shared_ptr<SavedCategory> createCategory(const CategoryDraft& draft) = 0;
    virtual void updateCategory(const std::shared_ptr<SavedCategory>& category, const CategoryDraft& draft,
                                CategoryNameUpdate name)
        = 0;
    virtual void reorderCategories(const QList<QUuid>& ids) = 0;
    virtual void archiveCategory(const std::shared_ptr<SavedCategory>& category,
                                 const std::shared_ptr<SavedCategory>& replacement)
        = 0;
    virtual void assignCategory(const std::shared_ptr<SavedCategory>& category,
                                const std::shared_ptr<Bookmark>& bookmark, CategoryAssignmentSource source)
        = 0;
};

// The one-time replacement of the built-in starting set by a choice of presets.
class OnboardingCategoryConfiguring {
public:
    virtual ~OnboardingCategoryConfiguring() = default;

    // The stored categories are still exactly the eleven built-ins, none archived.
    virtual bool needsOnboarding() = 0;
    virtual void applyOnboardingSelection(const OnboardingCategorySelection& selection) = 0;
};

}  // namespace pellora
