/*
 * Runs a long piece of main-thread work as a chain of single-shot timer turns: start() runs the
 * first slice itself, and runSlice() rearms the timer while a slice reports more. A pass that
 * finishes, throws or is stopped goes through end(), which clears its state so that another may
 * start. Beside the chain, a sleeping task sends one extra progressChanged when the delay is up,
 * because no slice need end at that moment.
 */
#include "PelloraMac/Shell/SlicedLibraryPass.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/MainThread.h"

#include <QPointer>

namespace pellora {

SlicedLibraryPass::SlicedLibraryPass(MonotonicClock& clock, QObject* parent) : QObject(parent), clock_(&clock)
{
    // A zero interval: the next slice waits for the input, paint and timer events already due.
    next_.setSingleShot(true);
    next_.setInterval(0);
    connect(&next_, &QTimer::timeout, this, &SlicedLibraryPass::runSlice);
}

SlicedLibraryPass::~SlicedLibraryPass()
{
    if (dueNotice_)
        dueNotice_->cancel();
}

bool SlicedLibraryPass::start(QString kind, Slice slice, Finished finished)
{
    requireMainThread("SlicedLibraryPass::start");
    if (running_)
        return false;
    running_ = true;
    kind_ = std::move(kind);
    slice_ = std::move(slice);
    finished_ = std::move(finished);
    slicesDone_ = 0;
    startedAt_ = clock_->now();
    // The task captures the clock and a QPointer instead of `this`, so a wake-up after the pass
    // object is gone finds a null pointer and emits nothing.
    MonotonicClock* clock = clock_;
    const QPointer<SlicedLibraryPass> self(this);
    const MonotonicInstant due = startedAt_ + progressDelay;
    dueNotice_ = TaskHandle<void>::start([clock, self, due](std::stop_token stop) -> QCoro::Task<void> {
        try {
            auto sleeping = clock->sleepUntil(due, stop);
            co_await std::move(sleeping);
        } catch (const CancellationError&) {
            co_return;  // the pass ended first
        }
        if (self)
            emit self->progressChanged();
    });
    emit progressChanged();
    runSlice();
    return true;
}

void SlicedLibraryPass::stop()
{
    requireMainThread("SlicedLibraryPass::stop");
    if (!running_)
        return;
    finished_ = {};
    end();
}

bool SlicedLibraryPass::isProgressDue() const
{
    return running_ && clock_->now() - startedAt_ >= progressDelay;
}

void SlicedLibraryPass::runSlice()
{
    if (!running_)
        return;
    std::exception_ptr error;
    bool more = false;
    try {
        more = slice_();
    } catch (...) {
        error = std::current_exception();
    }
    if (!running_)
        return;  // stopped from inside the slice
    if (more && !error) {
        ++slicesDone_;
        next_.start();
        emit progressChanged();
        return;
    }
    // end() clears finished_, so the callback is moved out first. It is called last, when the pass
    // is already idle, and may therefore start the next one.
    Finished finished = std::move(finished_);
    end();
    if (finished)
        finished(error);
}

void SlicedLibraryPass::end()
{
    next_.stop();
    running_ = false;
    slicesDone_ = 0;
    slice_ = {};
    finished_ = {};
    if (dueNotice_) {
        dueNotice_->cancel();
        dueNotice_.reset();
    }
    emit progressChanged();
}

}  // namespace pellora
