#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <optional>

namespace pellora {

// A category as a library backup file holds it. `builtInKey` is the built-in key without its
// "category." prefix; `iconKindRaw` is "symbol", "material" or "emoji".
struct BackupCategory {
    QString id{};
    QString name{};
    std::optional<QString> builtInKey{};
    QString iconKindRaw{};
    QString iconValue{};
    QString colorKeyRaw{};
    qint64 sortOrder = 0;
    bool isArchived = false;
    std::optional<qint64> archivedAt{};
    std::optional<QString> replacementCategoryID{};
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    static BackupCategory fromJson(const JsonReader& in);
    JsonValue toJson() const;

    friend bool operator==(const BackupCategory&, const BackupCategory&) = default;
};

}  // namespace pellora
