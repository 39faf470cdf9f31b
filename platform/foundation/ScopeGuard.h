#pragma once

#include <utility>

namespace pellora {

// Runs `action` when the scope ends by any path: return, throw, or the end of a coroutine frame.
// Used to clear "busy" flags and single-flight slots, which must never stay set after a failure.
// The action must not throw.
template <typename Action>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(Action action) : action_(std::move(action)) {}
    ~ScopeGuard()
    {
        if (active_)
            action_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The action will not run.
    void dismiss() noexcept { active_ = false; }

private:
    Action action_;
    bool active_ = true;
};

}  // namespace pellora
