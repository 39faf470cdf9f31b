/*
 * Starts a session refresh as a detached task that holds the session weakly until it begins to
 * run.
 */
#include "PelloraMac/UI/CompanionSessionRefresh.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "platform/foundation/StartDetached.h"

namespace pellora::CompanionSessionRefresh {

void start(QObject* context, std::shared_ptr<CompanionSession> session)
{
    startDetached(context, "session refresh", [weak = std::weak_ptr<CompanionSession>(session)]() -> QCoro::Task<void> {
        // The session may be gone by now; if not, this pointer keeps it alive until the refresh
        // has ended.
        const std::shared_ptr<CompanionSession> held = weak.lock();
        if (!held)
            co_return;
        const CompanionSession::Task refresh = held->refresh();
        auto ended = refresh.value();
        co_await std::move(ended);
    });
}

}  // namespace pellora::CompanionSessionRefresh
