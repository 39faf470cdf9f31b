#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <vector>

namespace pellora {

// A tag as a library backup file holds it: the name as written and the further names.
struct BackupTag {
    QString id{};
    QString name{};
    std::vector<QString> aliases{};

    static BackupTag fromJson(const JsonReader& in);
    JsonValue toJson() const;

    friend bool operator==(const BackupTag&, const BackupTag&) = default;
};

}  // namespace pellora
