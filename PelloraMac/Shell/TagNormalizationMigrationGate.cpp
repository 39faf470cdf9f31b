#include "PelloraMac/Shell/TagNormalizationMigrationGate.h"

#include "PelloraKit/StoreSync/SyncedDuplicateConsolidating.h"
#include "platform/foundation/TypedDefaults.h"

namespace pellora {

void TagNormalizationMigrationGate::run() const
{
    const QString key = QString::fromLatin1(versionKey);
    // An integer read: a stored text (even "1") is not a version, so the migration runs.
    if (defaults->integerValue(key).value_or(0) >= currentVersion)
        return;
    consolidator->consolidate();
    defaults->set(key, DefaultsValue(currentVersion));
}

}  // namespace pellora
