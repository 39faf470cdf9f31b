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
    CompanionMacController* registered = CompanionMacController::current();
    if (!registered)
        return TerminateReply::terminateNow;
    if (!terminating_) {
        setTerminating(true);
        TaskHandle<void>::start([controller = registered->shared_from_this(), delegate = QPointer(this),
                                 reply = std::move(reply)]() -> QCoro::Task<void> {
            auto shutting = controller->shutdown();
            const CompanionShutdownResult result = co_await std::move(shutting);
            if (!delegate || !delegate->terminating_)
                co_return;
            delegate->setTerminating(false);
            const bool quits = result != CompanionShutdownResult::blocked;
            if (!quits && delegate->alerts_)
                delegate->alerts_->present(QString::fromLatin1(quitBlockedKey),
                                           QString::fromLatin1(quitBlockedHintKey));
            if (reply)
                reply(quits);
        });
    }
    return TerminateReply::terminateLater;
}

}  // namespace pellora
