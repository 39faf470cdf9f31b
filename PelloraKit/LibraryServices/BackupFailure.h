#pragma once

#include "platform/foundation/CaseError.h"

#include <QHashFunctions>

namespace pellora {

enum class BackupFailureCase {
    invalidFile,         // not a backup of this format, or one that breaks a rule
    unsupportedVersion,  // a recognised backup of another version
    tooLarge,            // over BackupCodec::maximumFileSize bytes
    storage,             // the library store failed while a backup was made or applied
};
constexpr std::array<RawName<BackupFailureCase>, 4> rawNames(BackupFailureCase)
{
    using Case = BackupFailureCase;
    return {{{Case::invalidFile, "invalidFile"},
             {Case::unsupportedVersion, "unsupportedVersion"},
             {Case::tooLarge, "tooLarge"},
             {Case::storage, "storage"}}};
}

// Why a library backup could not be read, written or applied. No message: each caller words it.
class BackupFailure final : public CaseError<BackupFailureCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("BackupFailure"); }
};

}  // namespace pellora
