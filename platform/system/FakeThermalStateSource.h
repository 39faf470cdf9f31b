#pragma once

#include "platform/system/ThermalStateSource.h"

#include <atomic>

namespace pellora {

// A thermal state that answers what it is told and counts the queries; for tests. Thread-safe.
class FakeThermalStateSource final : public ThermalStateSource {
public:
    explicit FakeThermalStateSource(ThermalState state = ThermalState::nominal) : state_(state) {}

    ThermalState thermalState() const override
    {
        queries_.fetch_add(1, std::memory_order_relaxed);
        return state_.load();
    }

    void setState(ThermalState state) { state_.store(state); }
    int queryCount() const { return queries_.load(); }

private:
    std::atomic<ThermalState> state_;
    mutable std::atomic<int> queries_{0};
};

}  // namespace pellora
