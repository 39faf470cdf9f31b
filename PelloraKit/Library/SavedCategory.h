#pragma once

#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/Library/CategoryColorKey.h"
#include "PelloraKit/Library/CategoryIconKind.h"
#include "platform/foundation/Locale.h"
#include "platform/records/Record.h"

namespace pellora {

// The stored form of a category: a built-in one once stored, or one the user made. The record of
// the built-in `other` is the fallback category, which has a canonical state it can be restored to.
class SavedCategory : public Record {
    PELLORA_RECORD(SavedCategory)
public:
    struct Values {
        QUuid id{};
        QUuid recordID{};
        QString name{};
        std::optional<QString> builtInKeyRaw{};
        CategoryIconKind iconKind = CategoryIconKind::symbol;
        QString iconValue{};
        CategoryColorKey colorKey = CategoryColorKey::gray;
        qint64 sortOrder = 0;
        bool isArchived = false;
        std::optional<Date> archivedAt{};
        std::optional<QUuid> replacementCategoryID{};
        Date createdAt{};
        Date updatedAt{};
    };

    // New records in no context.
    static std::shared_ptr<SavedCategory> make(const Values& values);
    static std::shared_ptr<SavedCategory> makeBuiltIn(BookmarkCategory category);
    // A canonical fallback record keeping the existing one's row id, order and times.
    static std::shared_ptr<SavedCategory> makeFallback(const std::shared_ptr<SavedCategory>& preserving = nullptr);

    PELLORA_FIELD(QUuid, id, setId)
    PELLORA_FIELD(QUuid, recordID, setRecordID)
    PELLORA_FIELD(QString, name, setName)
    PELLORA_FIELD(std::optional<QString>, builtInKeyRaw, setBuiltInKeyRaw)
    PELLORA_FIELD(QString, iconKindRaw, setIconKindRaw)
    PELLORA_FIELD(QString, iconValue, setIconValue)
    PELLORA_FIELD(QString, colorKeyRaw, setColorKeyRaw)
    PELLORA_FIELD(qint64, sortOrder, setSortOrder)
    PELLORA_FIELD(bool, isArchived, setIsArchived)
    PELLORA_FIELD(std::optional<Date>, archivedAt, setArchivedAt)
    PELLORA_FIELD(std::optional<QUuid>, replacementCategoryID, setReplacementCategoryID)
    PELLORA_FIELD(Date, createdAt, setCreatedAt)
    PELLORA_FIELD(Date, updatedAt, setUpdatedAt)

    // Exactly "emoji" is emoji; every other text is symbol.
    CategoryIconKind iconKind() const;
    void setIconKind(CategoryIconKind value);
    // Unknown text: gray.
    CategoryColorKey colorKey() const;
    void setColorKey(CategoryColorKey value);

    // The kit text of a built-in key in the given language (current when absent), else the name.
    QString displayName(const std::optional<Locale>& locale = std::nullopt) const;
    bool isFallbackCategory() const;
    // The fallback category differs from its canonical state.
    bool needsFallbackRepair() const;
    // Writes the canonical state into the fallback category; leaves updatedAt to the caller.
    void restoreFallbackDefaults();
};

}  // namespace pellora
