#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <optional>
#include <vector>

namespace pellora {

// A bookmark as a library backup file holds it. Ids are UUID texts, times milliseconds since 1970.
struct BackupBookmark {
    QString id{};
    QString urlString{};
    QString title{};
    std::optional<QString> sourceText{};
    std::optional<QString> tldr{};
    std::optional<QString> categoryID{};
    std::optional<QString> faviconURL{};
    std::optional<QString> imageURL{};
    bool isRead = false;
    std::optional<qint64> readAt{};
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::vector<QString> tagIDs{};
    std::optional<QString> categoryAssignmentSource{};  // "ai" or "manual"

    static BackupBookmark fromJson(const JsonReader& in);
    JsonValue toJson() const;

    friend bool operator==(const BackupBookmark&, const BackupBookmark&) = default;
};

}  // namespace pellora
