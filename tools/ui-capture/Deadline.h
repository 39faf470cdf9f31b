#pragma once

#include <QCoreApplication>
#include <QThread>
#include <chrono>

namespace pellora::capture {

// Runs the event loop (Qt's, and with it the accessibility bus's) until `done` holds or `limit`
// has passed; whether it held. Every wait of the tool goes through here, so none is unbounded.
template <class Predicate>
bool waitUntil(Predicate&& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(50))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(static_cast<unsigned long>(poll.count()));
    }
}

}  // namespace pellora::capture
