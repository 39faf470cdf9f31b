/*
 * Supplies wall-clock time through the Clock interface, with one shared instance built on first
 * use.
 */
#include "platform/foundation/SystemClock.h"

namespace pellora {

Date SystemClock::now() const
{
    return Date::now();
}

const SystemClock& SystemClock::instance()
{
    static const SystemClock clock;
    return clock;
}

}  // namespace pellora
