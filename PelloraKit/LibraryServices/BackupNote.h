#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <optional>

namespace pellora {

// A quote note as a library backup file holds it, under the bookmark that lists it.
struct BackupNote {
    QString id{};
    QString bookmarkID{};
    QString quoteText{};
    std::optional<QString> commentText{};
    QString sourceURLString{};
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    std::optional<QString> quotePrefix{};
    std::optional<QString> quoteSuffix{};

    static BackupNote fromJson(const JsonReader& in);
    JsonValue toJson() const;

    friend bool operator==(const BackupNote&, const BackupNote&) = default;
};

}  // namespace pellora
