#pragma once

#include "platform/foundation/EventLoop.h"
#include "platform/foundation/TaskHandle.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <stop_token>

namespace pellora {

namespace detail {
void logDetachedFailure(const char* what, std::exception_ptr error);
}

// Starts `body` as a main-thread task that nobody awaits, on a later event-loop turn. Nothing it
// throws is lost: errors are logged (a CancellationError only at debug level) under `what`, a
// short static description of the work. Bound to `context`: when `context` is gone before the
// start the body never runs, and its destruction later stops the token given to the body, which
// must check it after each await before touching `context` again.
template <typename Body>
void startDetached(QObject* context, const char* what, Body body)
{
    auto owned = std::make_shared<Body>(std::move(body));
    QPointer<QObject> guard(context);
    EventLoop::postToMainThread([guard, what, owned] {
        if (!guard)
            return;
        [](QPointer<QObject> guard, const char* what, std::shared_ptr<Body> owned) -> QCoro::Task<void> {
            std::stop_source stop;
            const auto link = QObject::connect(guard, &QObject::destroyed, [stop]() mutable { stop.request_stop(); });
            try {
                auto running = detail::invokeTaskBody(*owned, stop.get_token());
                co_await std::move(running);
            } catch (...) {
                detail::logDetachedFailure(what, std::current_exception());
            }
            QObject::disconnect(link);
        }(guard, what, owned);
    });
}

}  // namespace pellora
