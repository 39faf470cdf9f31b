/*
 * Measures how late a repeating timer fires: each tick compares the clock with the previous tick
 * and keeps the largest excess over the interval. A stop leaves the longest stall readable, and
 * only reset() clears it.
 */
#include "platform/foundation/MainThreadStallProbe.h"

#include <algorithm>

namespace pellora {

MainThreadStallProbe::MainThreadStallProbe(const MonotonicClock& clock, std::chrono::milliseconds interval,
                                           QObject* parent)
    : QObject(parent), clock_(&clock), interval_(interval), timer_(this)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_);
    connect(&timer_, &QTimer::timeout, this, &MainThreadStallProbe::tick);
}

void MainThreadStallProbe::start()
{
    last_ = clock_->now();
    timer_.start();
}

void MainThreadStallProbe::stop()
{
    timer_.stop();
    last_.reset();
}

void MainThreadStallProbe::reset()
{
    longest_ = std::chrono::nanoseconds(0);
    if (last_)
        last_ = clock_->now();
}

void MainThreadStallProbe::tick()
{
    if (!last_)
        return;
    const MonotonicInstant now = clock_->now();
    // With a 5 ms interval, ticks 12 ms apart count as a 7 ms stall; an early tick gives a
    // negative value, which max() drops.
    longest_ = std::max(longest_, now - *last_ - interval_);
    last_ = now;
}

}  // namespace pellora
