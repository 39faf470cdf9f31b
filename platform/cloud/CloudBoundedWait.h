#pragma once

#include <QFuture>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

enum class CloudWaitOutcome { finished, stopped, timedOut };

// Awaits a future, the caller's stop token and a deadline, whichever comes first, and resumes the
// awaiting coroutine on its own thread's event loop. A canceled future counts as finished. Without
// a future it waits for the other two (a call that never answers). The work behind an abandoned
// future runs on; its result is dropped.
class CloudBoundedWait {
public:
    CloudBoundedWait(std::optional<QFuture<void>> future, std::stop_token stop, std::chrono::milliseconds timeout);
    ~CloudBoundedWait();
    CloudBoundedWait(CloudBoundedWait&&) = default;
    CloudBoundedWait& operator=(CloudBoundedWait&&) = delete;

    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    CloudWaitOutcome await_resume();

private:
    struct State;
    std::optional<QFuture<void>> future_;
    std::stop_token stop_;
    std::chrono::milliseconds timeout_;
    std::optional<CloudWaitOutcome> ready_;
    std::shared_ptr<State> state_;
};

}  // namespace pellora
