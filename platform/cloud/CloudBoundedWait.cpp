#include "platform/cloud/CloudBoundedWait.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <climits>
#include <functional>

namespace pellora {

struct CloudBoundedWait::State : std::enable_shared_from_this<State> {
    std::coroutine_handle<> handle;
    std::atomic<bool> done{false};
    CloudWaitOutcome outcome = CloudWaitOutcome::finished;
    QPointer<QObject> resumer;  // lives in the awaiting thread
    std::unique_ptr<QTimer> timer;
    std::optional<std::stop_callback<std::function<void()>>> stopCallback;

    // Any thread. The first outcome wins; resumption is always posted, never inline, so that the
    // timer that reported is not destroyed inside its own signal, and a future that finished on a
    // worker resumes its waiter on the waiter's thread.
    void finish(CloudWaitOutcome result)
    {
        if (done.exchange(true))
            return;
        outcome = result;
        QMetaObject::invokeMethod(
            resumer, [self = shared_from_this()] { self->handle.resume(); }, Qt::QueuedConnection);
    }
};

CloudBoundedWait::CloudBoundedWait(std::optional<QFuture<void>> future, std::stop_token stop,
                                   std::chrono::milliseconds timeout)
    : future_(std::move(future)), stop_(std::move(stop)), timeout_(timeout)
{}

CloudBoundedWait::~CloudBoundedWait()
{
    if (state_) {
        state_->done = true;
        state_->stopCallback.reset();  // waits for a callback running on another thread
        // The timer belongs to this thread: the last hold on the state may be a worker's.
        state_->timer.reset();
    }
}

bool CloudBoundedWait::await_ready()
{
    if (stop_.stop_requested())
        ready_ = CloudWaitOutcome::stopped;
    else if (future_ && future_->isFinished())
        ready_ = CloudWaitOutcome::finished;
    else if (timeout_.count() <= 0)
        ready_ = CloudWaitOutcome::timedOut;
    return ready_.has_value();
}

void CloudBoundedWait::await_suspend(std::coroutine_handle<> handle)
{
    state_ = std::make_shared<State>();
    state_->handle = handle;
    state_->resumer = QAbstractEventDispatcher::instance(QThread::currentThread());
    std::weak_ptr<State> weak = state_;
    if (future_) {
        // Told on the thread that finishes the future (at once when it already has): one posted
        // resumption, where a watcher would post each of the future's state changes to this thread
        // first.
        const auto finished = [weak] {
            if (auto state = weak.lock())
                state->finish(CloudWaitOutcome::finished);
        };
        future_->then(QtFuture::Launch::Sync, [finished](const QFuture<void>&) { finished(); }).onCanceled(finished);
    }
    state_->timer = std::make_unique<QTimer>();
    state_->timer->setSingleShot(true);
    state_->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(state_->timer.get(), &QTimer::timeout, [weak] {
        if (auto state = weak.lock())
            state->finish(CloudWaitOutcome::timedOut);
    });
    state_->timer->start(std::min<std::chrono::milliseconds>(timeout_, std::chrono::milliseconds(INT_MAX)));
    State* raw = state_.get();
    state_->stopCallback.emplace(stop_, std::function<void()>([raw] { raw->finish(CloudWaitOutcome::stopped); }));
}

CloudWaitOutcome CloudBoundedWait::await_resume()
{
    if (ready_)
        return *ready_;
    state_->timer.reset();
    state_->stopCallback.reset();
    return state_->outcome;
}

}  // namespace pellora
