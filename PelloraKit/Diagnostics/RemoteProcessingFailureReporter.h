#pragma once

#include "PelloraKit/Diagnostics/ProcessingAttemptReporting.h"
#include "PelloraKit/Diagnostics/ProcessingFailureSinking.h"

#include "platform/foundation/Clock.h"

#include <functional>
#include <memory>

namespace pellora {

class RemoteFailureDeduplicationStore;
struct RemoteFailureClaim;

// Sends failed attempts to crash reporting at most once per fingerprint and app version: claims the
// fingerprint in the de-duplication store, submits, then marks the claim reported (sink took it)
// or releases it (sink declined, or the task was cancelled). Store calls run on a worker thread.
class RemoteProcessingFailureReporter final : public ProcessingAttemptReporting {
public:
    // Run after a successful claim and before the submission (tests hold a report there).
    using AfterClaim = std::function<QCoro::Task<void>()>;

    RemoteProcessingFailureReporter(QString appVersion, std::shared_ptr<RemoteFailureDeduplicationStore> store,
                                    std::shared_ptr<ProcessingFailureSinking> sink, const Clock& clock,
                                    AfterClaim afterClaim = {});

    QCoro::Task<void> report(ProcessingAttempt attempt, std::stop_token stop) override;

private:
    QCoro::Task<void> release(const RemoteFailureClaim& claim);

    const QString appVersion_;
    const std::shared_ptr<RemoteFailureDeduplicationStore> store_;
    const std::shared_ptr<ProcessingFailureSinking> sink_;
    const Clock* clock_;
    const AfterClaim afterClaim_;
};

}  // namespace pellora
