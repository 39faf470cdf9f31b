#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// The one error of the shared file stores (identity store, sync preference, file lock, companion
// store). Carries no details on purpose: every process reading the same files must reach the
// same case.
class SharedCompanionStoreError final : public Error {
public:
    enum class Case {
        appGroupUnavailable,  // the app-group container cannot be found
        storageUnavailable,   // a lock, directory or file cannot be taken, created, listed, read or written
        invalidAccountScope,  // an account scope empty after trimming
        invalidData,          // a stored file cannot be decoded or breaks a rule of its store
        identityConflict,     // a write would contradict what is recorded
        missingEntry,         // a named record does not exist
    };
    friend constexpr std::array<RawName<Case>, 6> rawNames(Case)
    {
        return {{{Case::appGroupUnavailable, "appGroupUnavailable"},
                 {Case::storageUnavailable, "storageUnavailable"},
                 {Case::invalidAccountScope, "invalidAccountScope"},
                 {Case::invalidData, "invalidData"},
                 {Case::identityConflict, "identityConflict"},
                 {Case::missingEntry, "missingEntry"}}};
    }

    explicit SharedCompanionStoreError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    QString typeName() const override { return QStringLiteral("SharedCompanionStoreError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const SharedCompanionStoreError& a, const SharedCompanionStoreError& b)
    {
        return a.case_ == b.case_;
    }
    friend bool operator==(const SharedCompanionStoreError& a, Case b) { return a.case_ == b; }

private:
    Case case_;
};

}  // namespace pellora
