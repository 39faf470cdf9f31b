#pragma once

#include <exception>

namespace pellora {

// Where a readability engine reports a run that failed and then failed to clean up.
class ReadabilityEngineDiagnosticsLogging {
public:
    virtual ~ReadabilityEngineDiagnosticsLogging() = default;
    virtual void logCleanupFailure(std::exception_ptr primary, std::exception_ptr cleanup) = 0;
};

}  // namespace pellora
