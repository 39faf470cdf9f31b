#pragma once

#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/TaskHandle.h"

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

// A single-flight operation: at most one run at a time, and every caller during a run gets that
// same run. The first caller after a run has ended starts a new one. A caller's stop token ends
// only that caller's wait; the run has its own stop source, stopped only by cancel().
// Main thread only. Destroying the SharedTask leaves a running run to finish on its own.
template <typename T = void>
class SharedTask {
public:
    using Body = std::function<QCoro::Task<T>(std::stop_token)>;

    explicit SharedTask(Body body) : core_(std::make_shared<Core>(Core{std::move(body), std::nullopt, 0})) {}
    SharedTask(const SharedTask&) = delete;
    SharedTask& operator=(const SharedTask&) = delete;

    // The running run, or a new one (which starts on the next event-loop turn).
    TaskHandle<T> start()
    {
        if (core_->current)
            return *core_->current;
        const auto generation = ++core_->generation;
        std::weak_ptr<Core> weak = core_;
        auto handle
            = TaskHandle<T>::start([weak, generation, body = core_->body](std::stop_token token) -> QCoro::Task<T> {
                  // The slot is free again before any awaiter resumes, on every exit.
                  ScopeGuard release([&weak, generation] {
                      if (auto core = weak.lock(); core && core->generation == generation)
                          core->current.reset();
                  });
                  auto running = body(std::move(token));
                  co_return co_await std::move(running);
              });
        core_->current = handle;
        return handle;
    }

    // Joins the running run, or starts one, and awaits its outcome.
    QCoro::Task<T> run(std::stop_token waiter = {}) { return start().value(std::move(waiter)); }

    bool isRunning() const { return core_->current.has_value(); }
    std::optional<TaskHandle<T>> current() const { return core_->current; }

    // Cancels the running run and frees the slot at once: the next caller starts a new run, and the
    // cancelled run's end leaves that new run in place.
    void cancel()
    {
        if (!core_->current)
            return;
        core_->current->cancel();
        core_->current.reset();
        ++core_->generation;
    }

private:
    struct Core {
        Body body;
        std::optional<TaskHandle<T>> current;
        std::uint64_t generation;
    };

    std::shared_ptr<Core> core_;
};

}  // namespace pellora
