#pragma once

#include "PelloraKit/Diagnostics/ProcessingAttempt.h"

#include <QCoroTask>
#include <stop_token>

namespace pellora {

// Where finished, stored attempts are offered for crash reporting. report() never fails and says
// nothing of what it did.
class ProcessingAttemptReporting {
public:
    virtual ~ProcessingAttemptReporting() = default;
    virtual QCoro::Task<void> report(ProcessingAttempt attempt, std::stop_token stop) = 0;
};

// Used when remote reporting is off.
class NoopProcessingAttemptReporter final : public ProcessingAttemptReporting {
public:
    QCoro::Task<void> report(ProcessingAttempt, std::stop_token) override { co_return; }
};

}  // namespace pellora
