/*
 * Holds a wall-clock time that changes only through setNow() and advance(), with one mutex
 * guarding each read and write.
 */
#include "platform/foundation/ManualClock.h"

namespace pellora {

ManualClock::ManualClock(Date start) : now_(start) {}

Date ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::setNow(Date date)
{
    std::lock_guard lock(mutex_);
    now_ = date;
}

void ManualClock::advance(double seconds)
{
    std::lock_guard lock(mutex_);
    now_ = now_.addingSeconds(seconds);
}

}  // namespace pellora
