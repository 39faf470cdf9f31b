#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// Why a web-view extraction ended without a result of its own making.
class ReadabilityEngineError final : public Error {
public:
    enum class Case {
        // The run's time limit passed first.
        timedOut,
        // Loading the wrapper document failed.
        navigationFailed,
        // Tearing the web view down failed after the run itself had succeeded.
        cleanupFailed,
    };

    explicit ReadabilityEngineError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("ReadabilityEngineError"); }
    QString caseName() const override;

    friend bool operator==(const ReadabilityEngineError& a, const ReadabilityEngineError& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

constexpr std::array<RawName<ReadabilityEngineError::Case>, 3> rawNames(ReadabilityEngineError::Case)
{
    using Case = ReadabilityEngineError::Case;
    return {{{Case::timedOut, "timedOut"},
             {Case::navigationFailed, "navigationFailed"},
             {Case::cleanupFailed, "cleanupFailed"}}};
}

}  // namespace pellora
