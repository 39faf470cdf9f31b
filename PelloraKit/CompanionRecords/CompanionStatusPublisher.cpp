/*
 * Gates each heartbeat through the save in flight, the retry time, the throttle and cancellation,
 * in that order. Only a successful save replaces lastPublished_, so a failed one does not throttle
 * the next attempt.
 */
#include "PelloraKit/CompanionRecords/CompanionStatusPublisher.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"

#include <algorithm>
#include <cmath>

namespace pellora {

bool CompanionStatusPublisher::isThrottled(const CompanionStatus& status) const
{
    // With the last save at second 100, the same Mac and state is skipped at 159 and passes at
    // 160; a changed state passes at once.
    if (!lastPublished_ || lastPublished_->macID != status.macID || lastPublished_->stateRaw != status.stateRaw)
        return false;
    const double elapsed = status.lastResponseAt.secondsSince(lastPublished_->lastResponseAt);
    // A clock set back (negative) or a NaN lets the status through.
    return elapsed >= 0 && elapsed < throttleInterval;
}

QCoro::Task<bool> CompanionStatusPublisher::publish(CompanionStatus status, Save save, std::stop_token stop)
{
    requireMainThread("CompanionStatusPublisher::publish");
    if (isPublishing_)
        co_return false;
    if (status.lastResponseAt < retryAt_)
        co_return false;
    if (isThrottled(status))
        co_return false;

    checkCancellation(stop);
    // Set after the cancellation check, whose throw would otherwise leave it set, and before the
    // await, during which another publish call can arrive.
    isPublishing_ = true;
    try {
        auto saving = save(status, stop);
        co_await std::move(saving);
    } catch (const CompanionTransportFailure& failure) {
        if (failure.errorCase() == CompanionTransportFailure::Case::retryAfter) {
            const double seconds = failure.retryAfterSeconds();
            // A requested 0.2 s becomes 1 s; NaN or infinity becomes 60 s.
            const double delay = std::isfinite(seconds) ? std::max(seconds, minimumRetryDelay) : fallbackRetryDelay;
            retryAt_ = clock_->now().addingSeconds(delay);
        }
        isPublishing_ = false;
        throw;
    } catch (...) {
        isPublishing_ = false;
        throw;
    }
    retryAt_ = Date::distantPast();
    lastPublished_ = std::move(status);
    isPublishing_ = false;
    co_return true;
}

}  // namespace pellora
