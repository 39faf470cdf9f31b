/*
 * Gathers this build's switches in one map, looks them up by key, and applies stricter rules to
 * the keychain access group.
 */
#include "PelloraShareCore/Configuration/BuildSwitches.h"

#include "BuildInfo.h"

namespace pellora::BuildSwitches {

const QVariantMap& values()
{
    // Built once on the first call and then shared, so the returned reference stays valid between
    // calls.
    static const QVariantMap switches{
        {QString::fromLatin1(companionKeychainAccessGroupKey),
         QString::fromUtf8(BuildInfo::companionKeychainAccessGroup)},
        {QString::fromLatin1(macCompanionPublicKey), QString::fromUtf8(BuildInfo::macCompanionPublic)},
    };
    return switches;
}

QVariant value(const char* key)
{
    return values().value(QString::fromLatin1(key));
}

std::optional<QString> companionKeychainAccessGroup(const QVariantMap& switches)
{
    const QVariant value = switches.value(QString::fromLatin1(companionKeychainAccessGroupKey));
    // A missing key yields an invalid QVariant and also stops here. Checking the type first keeps
    // toString() from turning a number into a group name.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString group = value.toString();
    if (group.isEmpty() || group.contains(QLatin1String("$(")))
        return std::nullopt;
    return group;
}

QString companionAnchorService()
{
    return QString::fromUtf8(BuildInfo::identifierPrefix) + QStringLiteral(".companion-device-anchor.v2");
}

}  // namespace pellora::BuildSwitches
