/*
 * Derives the sync status from the cloud setting and the account state, then turns a status into
 * catalog keys, localised texts and an icon name. The functions hold no state, and both texts are
 * looked up through their key functions.
 */
#include "PelloraKit/StoreSync/CloudSyncStatus.h"

#include "PelloraKit/Library/KitLocalization.h"

namespace pellora::CloudSyncStatusPresentation {

CloudSyncStatus status(bool isCloudEnabled, CloudAccountAvailability availability)
{
    // Tested first, so with sync off the account does not matter: false with available still gives
    // localOnly.
    if (!isCloudEnabled)
        return CloudSyncStatus::localOnly;
    if (availability == CloudAccountAvailability::available)
        return CloudSyncStatus::syncEnabled;
    return CloudSyncStatus::cloudSignedOut;
}

QString titleKey(CloudSyncStatus status)
{
    // The case name becomes part of the key, as in "cloud.status.localOnly", so renaming a case
    // also means renaming its catalog entries.
    return QStringLiteral("cloud.status.") + toRaw(status);
}

QString footnoteKey(CloudSyncStatus status)
{
    return QStringLiteral("cloud.footnote.") + toRaw(status);
}

QString title(CloudSyncStatus status, const std::optional<Locale>& locale)
{
    return KitLocalization::localized(titleKey(status), locale);
}

QString footnote(CloudSyncStatus status, const std::optional<Locale>& locale)
{
    return KitLocalization::localized(footnoteKey(status), locale);
}

QString symbolName(CloudSyncStatus status)
{
    switch (status) {
    case CloudSyncStatus::syncEnabled: return QStringLiteral("network-idle");
    case CloudSyncStatus::localOnly: return QStringLiteral("drive-harddisk");
    // Both share the offline icon returned after the switch.
    case CloudSyncStatus::disabled:
    case CloudSyncStatus::cloudSignedOut: break;
    }
    return QStringLiteral("network-offline");
}

}  // namespace pellora::CloudSyncStatusPresentation
