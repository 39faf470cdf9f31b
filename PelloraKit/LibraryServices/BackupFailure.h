#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QHashFunctions>

namespace pellora {

// Why a library backup could not be read, written or applied. No message: each caller words it.
class BackupFailure final : public Error {
public:
    enum class Case {
        invalidFile,         // not a backup of this format, or one that breaks a rule
        unsupportedVersion,  // a recognised backup of another version
        tooLarge,            // over BackupCodec::maximumFileSize bytes
        storage,             // the library store failed while a backup was made or applied
    };
    friend constexpr std::array<RawName<Case>, 4> rawNames(Case)
    {
        return {{{Case::invalidFile, "invalidFile"},
                 {Case::unsupportedVersion, "unsupportedVersion"},
                 {Case::tooLarge, "tooLarge"},
                 {Case::storage, "storage"}}};
    }

    explicit BackupFailure(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("BackupFailure"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const BackupFailure& a, const BackupFailure& b) { return a.case_ == b.case_; }
    friend size_t qHash(const BackupFailure& failure, size_t seed = 0) noexcept
    {
        return ::qHash(int(failure.case_), seed);
    }

private:
    Case case_;
};

}  // namespace pellora
