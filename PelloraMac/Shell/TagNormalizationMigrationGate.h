#pragma once

#include <memory>

namespace pellora {

class SyncedDuplicateConsolidating;
class TypedDefaults;

// The one-time tag-normalisation migration: consolidates duplicates while the stored policy
// version is below 1, then stores 1. A failed consolidation throws and stores nothing.
struct TagNormalizationMigrationGate {
    static constexpr const char* versionKey = "tagNormalizationPolicyVersion";
    static constexpr int currentVersion = 1;

    std::shared_ptr<SyncedDuplicateConsolidating> consolidator;
    std::shared_ptr<TypedDefaults> defaults;

    void run() const;
};

}  // namespace pellora
