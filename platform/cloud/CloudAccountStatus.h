#pragma once

#include <QString>
#include <optional>

namespace pellora {

// Raw values as the callers test them (available is 1).
enum class CloudAccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

QString toRaw(CloudAccountStatus status);
std::optional<CloudAccountStatus> cloudAccountStatusFromRaw(const QString& raw);

}  // namespace pellora
