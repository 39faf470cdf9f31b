/*
 * Shifts the system clock by an atomic offset.
 */
#include "tools/phone-simulator/OffsetClock.h"

#include "platform/foundation/SystemClock.h"

namespace pellora {

Date OffsetClock::now() const
{
    return SystemClock::instance().now().addingSeconds(offset_.load());
}

void OffsetClock::advance(double seconds)
{
    double current = offset_.load();
    // A failed exchange reloads current, so concurrent advances both count.
    while (!offset_.compare_exchange_weak(current, current + seconds)) {}
}

}  // namespace pellora
