#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class SharedCompanionStoreErrorCase {
    appGroupUnavailable,  // the app-group container cannot be found
    storageUnavailable,   // a lock, directory or file cannot be taken, created, listed, read or written
    invalidAccountScope,  // an account scope empty after trimming
    invalidData,          // a stored file cannot be decoded or breaks a rule of its store
    identityConflict,     // a write would contradict what is recorded
    missingEntry,         // a named record does not exist
};
constexpr std::array<RawName<SharedCompanionStoreErrorCase>, 6> rawNames(SharedCompanionStoreErrorCase)
{
    using Case = SharedCompanionStoreErrorCase;
    return {{{Case::appGroupUnavailable, "appGroupUnavailable"},
             {Case::storageUnavailable, "storageUnavailable"},
             {Case::invalidAccountScope, "invalidAccountScope"},
             {Case::invalidData, "invalidData"},
             {Case::identityConflict, "identityConflict"},
             {Case::missingEntry, "missingEntry"}}};
}

// The one error of the shared file stores (identity store, sync preference, file lock, companion
// store). Carries no details on purpose: every process reading the same files must reach the
// same case.
class SharedCompanionStoreError final : public CaseError<SharedCompanionStoreErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("SharedCompanionStoreError"); }
};

}  // namespace pellora
