#pragma once

#include "PelloraKit/StoreSync/CloudAccountAvailability.h"
#include "platform/foundation/Locale.h"

#include <array>
#include <optional>

namespace pellora {

// What the library tells the user about syncing with the cloud.
enum class CloudSyncStatus { disabled, syncEnabled, cloudSignedOut, localOnly };

// Case names; the catalog keys are "cloud.status.<case>" and "cloud.footnote.<case>".
constexpr std::array<RawName<CloudSyncStatus>, 4> rawNames(CloudSyncStatus)
{
    return {{{CloudSyncStatus::disabled, "disabled"},
             {CloudSyncStatus::syncEnabled, "syncEnabled"},
             {CloudSyncStatus::cloudSignedOut, "cloudSignedOut"},
             {CloudSyncStatus::localOnly, "localOnly"}}};
}

namespace CloudSyncStatusPresentation {

// Sync off: localOnly; an available account: syncEnabled; any other account state: cloudSignedOut.
// Never disabled.
CloudSyncStatus status(bool isCloudEnabled, CloudAccountAvailability availability);
QString titleKey(CloudSyncStatus status);
QString footnoteKey(CloudSyncStatus status);
// Kit texts of the keys, in the current locale when none is given.
QString title(CloudSyncStatus status, const std::optional<Locale>& locale = std::nullopt);
QString footnote(CloudSyncStatus status, const std::optional<Locale>& locale = std::nullopt);
// A freedesktop icon name.
QString symbolName(CloudSyncStatus status);

}  // namespace CloudSyncStatusPresentation

}  // namespace pellora
