/*
 * Holds back a quit until the companion has shut down. The callback form answers at once with
 * terminateLater and starts a task that awaits the coroutine form, which runs the controller's
 * shutdown and returns its result. The two forms share terminating_, which marks a quit in
 * progress, while answering_ marks that a request has taken on the clearing up afterwards.
 */
#include "PelloraMac/Shell/CompanionMacAppDelegate.h"

#include "PelloraMac/Shell/AlertPresenter.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/TaskHandle.h"

#include <QPointer>

namespace pellora {

CompanionMacAppDelegate::CompanionMacAppDelegate(std::shared_ptr<AlertPresenter> alerts, QObject* parent)
    : QObject(parent), alerts_(std::move(alerts))
{}

CompanionMacAppDelegate::~CompanionMacAppDelegate() = default;

void CompanionMacAppDelegate::setTerminating(bool terminating)
{
    if (terminating_ == terminating)
        return;
    terminating_ = terminating;
    emit terminatingChanged();
}

CompanionMacAppDelegate::TerminateReply CompanionMacAppDelegate::applicationShouldTerminate(Reply reply)
{
    requireMainThread("CompanionMacAppDelegate::applicationShouldTerminate");
    if (!CompanionMacController::current())
        return TerminateReply::terminateNow;
    if (!terminating_) {
        // Captures a QPointer and not this, because the delegate may be destroyed before the task
        // runs.
        TaskHandle<void>::start([delegate = QPointer(this), reply = std::move(reply)]() -> QCoro::Task<void> {
            if (!delegate)
                co_return;
            auto answering = delegate->applicationShouldTerminate();
            const CompanionShutdownResult result = co_await std::move(answering);
            if (reply)
                reply(result != CompanionShutdownResult::blocked);
        });
        setTerminating(true);  // before the task runs: a request meanwhile starts nothing
    }
    return TerminateReply::terminateLater;
}

QCoro::Task<CompanionShutdownResult> CompanionMacAppDelegate::applicationShouldTerminate()
{
    requireMainThread("CompanionMacAppDelegate::applicationShouldTerminate");
    CompanionMacController* registered = CompanionMacController::current();
    if (!registered)
        co_return CompanionShutdownResult::drained;
    // Held for the time of the shutdown only.
    const auto controller = registered->shared_from_this();
    const QPointer<CompanionMacAppDelegate> self(this);
    // terminating_ cannot tell who came first, since the callback form has already set it by the
    // time its task gets here.
    const bool first = !answering_;
    setTerminating(true);
    if (first)
        answering_ = true;
    auto shutting = controller->shutdown();
    const CompanionShutdownResult result = co_await std::move(shutting);
    // The delegate may be gone after the wait, hence self. A later caller that joined the same
    // shutdown skips this block, so a blocked quit is shown once.
    if (first && self && self->terminating_) {
        self->answering_ = false;
        self->setTerminating(false);
        // The halted companion would otherwise look frozen.
        if (result == CompanionShutdownResult::blocked && self->alerts_)
            self->alerts_->present(QString::fromLatin1(quitBlockedKey), QString::fromLatin1(quitBlockedHintKey));
    }
    co_return result;
}

}  // namespace pellora
