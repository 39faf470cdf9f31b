#pragma once

#include "PelloraKit/Extraction/ReadabilityEngineDiagnosticsLogging.h"

#include <QString>

namespace pellora {

// Logs at error level in the category "ReadabilityEngine".
class DefaultReadabilityEngineDiagnosticsLogger final : public ReadabilityEngineDiagnosticsLogging {
public:
    void logCleanupFailure(std::exception_ptr primary, std::exception_ptr cleanup) override;

    // "Readability cleanup failed after primary failure. primary=<primary> cleanup=<cleanup>", each
    // error by its description.
    static QString message(std::exception_ptr primary, std::exception_ptr cleanup);
};

}  // namespace pellora
