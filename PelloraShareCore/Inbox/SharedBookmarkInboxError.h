#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Failures of the shared bookmark inbox of its own; the lock fails with SharedCompanionStoreError
// and file access with FileSystemError.
class SharedBookmarkInboxError final : public Error {
public:
    enum class Case {
        appGroupUnavailable,  // no app-group container for the default inbox
        encodingFailed,       // an envelope that does not encode as a JSON object within the size cap
        decodingFailed,       // a file that is not a readable envelope
    };
    friend constexpr std::array<RawName<Case>, 3> rawNames(Case)
    {
        return {{{Case::appGroupUnavailable, "appGroupUnavailable"},
                 {Case::encodingFailed, "encodingFailed"},
                 {Case::decodingFailed, "decodingFailed"}}};
    }

    explicit SharedBookmarkInboxError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    QString typeName() const override { return QStringLiteral("SharedBookmarkInboxError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const SharedBookmarkInboxError& a, const SharedBookmarkInboxError& b)
    {
        return a.case_ == b.case_;
    }
    friend bool operator==(const SharedBookmarkInboxError& a, Case b) { return a.case_ == b; }

private:
    Case case_;
};

}  // namespace pellora
