/*
 * Holds the choice of summary model as an optional catalog descriptor, where an empty one stands
 * for the system model. The id, name and revisions are all derived from that one member, so they
 * cannot disagree about which model is chosen.
 */
#include "inference/summary/CompanionSummaryModel.h"

#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/system/OsReleaseVersionProvider.h"

namespace pellora {

CompanionSummaryModel CompanionSummaryModel::downloaded(CompanionModelDescriptor descriptor)
{
    return CompanionSummaryModel(std::optional(std::move(descriptor)));
}

CompanionSummaryModel CompanionSummaryModel::foundationModels()
{
    return CompanionSummaryModel(std::nullopt);
}

CompanionSummaryModel::CompanionSummaryModel(const std::optional<QString>& id, const CompanionModelCatalog& catalog)
{
    if (id && *id != QLatin1String(foundationModelsID))
        descriptor_ = catalog.descriptor(*id);
}

QString CompanionSummaryModel::id() const
{
    return descriptor_ ? descriptor_->id : QString::fromLatin1(foundationModelsID);
}

QString CompanionSummaryModel::displayName() const
{
    return descriptor_ ? descriptor_->displayName : QStringLiteral("System model");
}

QString CompanionSummaryModel::modelRevision() const
{
    return modelRevision(OsReleaseVersionProvider());
}

QString CompanionSummaryModel::modelRevision(const OperatingSystemVersionProvider& system) const
{
    if (descriptor_)
        return descriptor_->revision;
    // Version 14.2.0 gives "foundation-models-macos-14.2.0", so a system update changes this
    // revision although the choice stays the same.
    return QLatin1String(foundationModelsRevisionPrefix) + system.currentVersion().text();
}

QString CompanionSummaryModel::promptRevision(SummaryLanguage language) const
{
    const QString revision = SummaryPromptPolicy::structuredPromptRevision(language);
    // The prefix keeps the two kinds apart for the same language: "ko-structured-2" against
    // "fm-1-ko-structured-2".
    return descriptor_ ? revision : QStringLiteral("fm-1-") + revision;
}

}  // namespace pellora
