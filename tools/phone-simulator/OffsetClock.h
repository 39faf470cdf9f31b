#pragma once

#include "platform/foundation/Clock.h"

#include <atomic>

namespace pellora {

// The system's wall clock moved by an offset in seconds, so that processes that agree on the offset
// agree on the time while a test moves it ahead. Thread-safe.
class OffsetClock final : public Clock {
public:
    explicit OffsetClock(double offsetSeconds = 0) : offset_(offsetSeconds) {}

    Date now() const override;
    double offset() const { return offset_.load(); }
    void setOffset(double seconds) { offset_.store(seconds); }
    void advance(double seconds);

private:
    std::atomic<double> offset_;
};

}  // namespace pellora
