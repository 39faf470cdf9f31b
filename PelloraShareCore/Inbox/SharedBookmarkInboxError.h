#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class SharedBookmarkInboxErrorCase {
    appGroupUnavailable,  // no app-group container for the default inbox
    encodingFailed,       // an envelope that does not encode as a JSON object within the size cap
    decodingFailed,       // a file that is not a readable envelope
};
constexpr std::array<RawName<SharedBookmarkInboxErrorCase>, 3> rawNames(SharedBookmarkInboxErrorCase)
{
    using Case = SharedBookmarkInboxErrorCase;
    return {{{Case::appGroupUnavailable, "appGroupUnavailable"},
             {Case::encodingFailed, "encodingFailed"},
             {Case::decodingFailed, "decodingFailed"}}};
}

// Failures of the shared bookmark inbox of its own; the lock fails with SharedCompanionStoreError
// and file access with FileSystemError.
class SharedBookmarkInboxError final : public CaseError<SharedBookmarkInboxErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("SharedBookmarkInboxError"); }
};

}  // namespace pellora
