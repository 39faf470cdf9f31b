#pragma once

#include "platform/foundation/MonotonicClock.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

namespace pellora {

// How long the event loop of the thread that owns the probe went without turning: a timer ticks
// every `interval`, and each tick measures the time since the tick before. The longest stall is
// the longest such gap less the interval, so work that holds the loop is seen to within one
// interval; a loop that turned on time shows no stall. Measures only while started; reset()
// forgets what was seen and measures on from now. Used from its own thread only.
class MainThreadStallProbe final : public QObject {
public:
    // `clock` must outlive the probe.
    explicit MainThreadStallProbe(const MonotonicClock& clock,
                                  std::chrono::milliseconds interval = std::chrono::milliseconds(5),
                                  QObject* parent = nullptr);

    void start();
    void stop();
    void reset();
    std::chrono::nanoseconds longestStall() const { return longest_; }

    // What the timer does at each tick: the gap since the last tick (or since start or reset).
    void tick();

private:
    const MonotonicClock* clock_;
    std::chrono::milliseconds interval_;
    QTimer timer_;
    std::optional<MonotonicInstant> last_;
    std::chrono::nanoseconds longest_{0};
};

}  // namespace pellora
