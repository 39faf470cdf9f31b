#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class ReadabilityEngineErrorCase {
    // The run's time limit passed first.
    timedOut,
    // Loading the wrapper document failed.
    navigationFailed,
    // Tearing the web view down failed after the run itself had succeeded.
    cleanupFailed,
};
constexpr std::array<RawName<ReadabilityEngineErrorCase>, 3> rawNames(ReadabilityEngineErrorCase)
{
    using Case = ReadabilityEngineErrorCase;
    return {{{Case::timedOut, "timedOut"},
             {Case::navigationFailed, "navigationFailed"},
             {Case::cleanupFailed, "cleanupFailed"}}};
}

// Why a web-view extraction ended without a result of its own making.
class ReadabilityEngineError final : public CaseError<ReadabilityEngineErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("ReadabilityEngineError"); }
};

}  // namespace pellora
