#pragma once

#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Error.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace pellora::test {

// A typed error for checking that failures keep their type across awaits and threads.
class SampleError final : public Error {
public:
    QString typeName() const override { return QStringLiteral("SampleError"); }
    QString caseName() const override { return QStringLiteral("broken"); }
};

// Runs the event loop until `task` ends and returns its value or rethrows its error (QCoro::waitFor
// loses errors and would hang). The limit only guards against a hang; it is never waited out by
// a passing test.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        std::fputs("awaitTask: the task never ended\n", stderr);
        std::abort();
    });
    guard.start(limit);
    return blockingWait(std::move(task));
}

// Processes events until `condition` holds; false if it still does not after `limit`.
inline bool spinUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A few event-loop turns, enough for posted resumptions to run.
inline void spinTurns(int turns = 5)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

}  // namespace pellora::test
