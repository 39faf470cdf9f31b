#include "PelloraShareCore/ShareTransport/CompanionPublicationPolicy.h"

#include "PelloraShareCore/Configuration/BuildSwitches.h"

namespace pellora {

CompanionPublicationPolicy::CompanionPublicationPolicy(const QVariantMap& switches)
{
    const QVariant value = switches.value(QString::fromLatin1(BuildSwitches::macCompanionPublicKey));
    isPublic_ = value.typeId() == QMetaType::QString && value.toString() == QLatin1String("YES");
}

CompanionPublicationPolicy CompanionPublicationPolicy::current()
{
    return CompanionPublicationPolicy(BuildSwitches::values());
}

CompanionPublicationPolicy::ShareCompanion CompanionPublicationPolicy::makeShareCompanion(
    bool enabled, const std::function<SharedCompanionStore()>& store,
    const std::function<std::shared_ptr<ShareCompanionTransport>(const QString&)>& transport, const Clock& clock) const
{
    if (!isPublic_ || !enabled)
        return {};
    SharedCompanionStore built = store();
    const ShareCompanionSettings settings = built.loadSettings();
    if (!settings.accountScope || !settings.allowsAutomaticIntake(*settings.accountScope, clock.now()))
        return {built, std::nullopt};
    const QString scope = *settings.accountScope;
    return {built, ShareCompanionSender{built, transport(scope), scope, &clock}};
}

}  // namespace pellora
