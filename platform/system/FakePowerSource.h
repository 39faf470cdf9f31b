#pragma once

#include "platform/system/PowerSource.h"

#include <atomic>

namespace pellora {

// A power source that answers what it is told and counts the queries; for tests. Thread-safe.
class FakePowerSource final : public PowerSource {
public:
    explicit FakePowerSource(State state = State::mains) : state_(state) {}

    State state() const override
    {
        queries_.fetch_add(1, std::memory_order_relaxed);
        return state_.load();
    }

    void setState(State state) { state_.store(state); }
    int queryCount() const { return queries_.load(); }

private:
    std::atomic<State> state_;
    mutable std::atomic<int> queries_{0};
};

}  // namespace pellora
