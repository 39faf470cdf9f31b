#pragma once

#include "PelloraKit/CompanionRecords/CompanionStatus.h"
#include "platform/foundation/Clock.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace pellora {

// Decides whether a heartbeat status is written: one save at a time, an unchanged state at most once
// per 60 s, and nothing before the time a retry-later answer asked for. Used from the main thread.
class CompanionStatusPublisher {
public:
    using Save = std::function<QCoro::Task<void>(CompanionStatus, std::stop_token)>;

    static constexpr double throttleInterval = 60;
    static constexpr double minimumRetryDelay = 1;
    static constexpr double fallbackRetryDelay = 60;  // for a retry-after that is not a finite number

    // `clock` is read only to place the retry time after a retry-later answer; it must outlive the
    // publisher.
    explicit CompanionStatusPublisher(const Clock& clock) : clock_(&clock) {}

    // True when `save` wrote the status, false when it was skipped. Throws what `save` threw, or
    // CancellationError when `stop` was requested before the save.
    QCoro::Task<bool> publish(CompanionStatus status, Save save, std::stop_token stop);

    // The status of the last save that succeeded.
    const std::optional<CompanionStatus>& lastPublished() const { return lastPublished_; }
    // True while a save is in flight.
    bool isPublishing() const { return isPublishing_; }
    // A status whose lastResponseAt is before this time is skipped; the distant past except after a
    // retry-later answer.
    Date retryAt() const { return retryAt_; }

private:
    bool isThrottled(const CompanionStatus& status) const;

    std::optional<CompanionStatus> lastPublished_;
    bool isPublishing_ = false;
    Date retryAt_ = Date::distantPast();
    const Clock* clock_;
};

}  // namespace pellora
