/*
 * Converts account statuses to and from their text names by searching one table, so both
 * directions agree. The two functions differ on a miss: toRaw falls back to a name,
 * cloudAccountStatusFromRaw returns nothing.
 */
#include "platform/cloud/CloudAccountStatus.h"

#include <array>
#include <utility>

namespace pellora {

namespace {
const std::array<std::pair<CloudAccountStatus, const char*>, 5> statusNames{{
    {CloudAccountStatus::couldNotDetermine, "couldNotDetermine"},
    {CloudAccountStatus::available, "available"},
    {CloudAccountStatus::restricted, "restricted"},
    {CloudAccountStatus::noAccount, "noAccount"},
    {CloudAccountStatus::temporarilyUnavailable, "temporarilyUnavailable"},
}};
}  // namespace

QString toRaw(CloudAccountStatus status)
{
    for (const auto& [value, name] : statusNames) {
        if (value == status)
            return QString::fromLatin1(name);
    }
    // Reached only by a value outside the table, such as an integer cast to the enum.
    return QStringLiteral("couldNotDetermine");
}

std::optional<CloudAccountStatus> cloudAccountStatusFromRaw(const QString& raw)
{
    for (const auto& [value, name] : statusNames) {
        // The match is exact and case-sensitive: "Available" finds nothing.
        if (raw == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

}  // namespace pellora
