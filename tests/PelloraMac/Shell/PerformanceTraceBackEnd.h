/*
 * Stands in for a real tracing service so that tests can count trace starts and read exact
 * durations. makeMonitor() builds a monitor whose closures write into this object's fields, under
 * its mutex. They hold a plain pointer to it, so it must outlive the monitor and each trace
 * handle.
 */
#pragma once

#include "PelloraMac/Shell/ProcessingPerformanceMonitor.h"
#include "platform/foundation/ManualMonotonicClock.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace pellora::test {

// A measuring back end on a manual clock: a stopped trace becomes a measurement of its name and
// duration; a trace dropped without being stopped leaves none.
struct PerformanceTraceBackEnd {
    struct Measurement {
        QString name;
        std::chrono::nanoseconds duration;
        friend bool operator==(const Measurement&, const Measurement&) = default;
    };

    ManualMonotonicClock clock;
    std::mutex mutex;
    std::vector<Measurement> measurements;
    std::vector<bool> collectionSwitches;
    int starts = 0;
    // A refused start is still counted in starts, which lets a test tell a refusal from a start
    // that was never asked for.
    bool refusesTraces = false;

    std::shared_ptr<ProcessingPerformanceMonitor> makeMonitor(bool enabled = true)
    {
        using Monitor = ProcessingPerformanceMonitor;
        return std::make_shared<Monitor>(
            enabled,
            [this](bool on) {
                std::lock_guard guard(mutex);
                collectionSwitches.push_back(on);
            },
            [this](Monitor::Phase phase) -> std::optional<Monitor::TraceHandle> {
                std::lock_guard guard(mutex);
                ++starts;
                if (refusesTraces)
                    return std::nullopt;
                const MonotonicInstant start = clock.now();
                // The handle keeps its own start instant, so running it at 3s after a start at 0s
                // records 3s. It takes the mutex again, which works because the start closure has
                // released it by the time the handle can be run.
                return Monitor::TraceHandle{[this, phase, start] {
                    std::lock_guard guard(mutex);
                    measurements.push_back({toRaw(phase), clock.now() - start});
                }};
            });
    }
};

}  // namespace pellora::test
