#include "platform/foundation/EventLoop.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <memory>

namespace pellora::EventLoop {

void postToMainThread(std::function<void()> work)
{
    auto* app = QCoreApplication::instance();
    Q_ASSERT_X(app, "EventLoop::postToMainThread", "needs the application object");
    post(app, std::move(work));
}

void post(QObject* context, std::function<void()> work)
{
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

QObject* currentThreadContext()
{
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return app;
    // Destroyed on its own thread when that thread ends; events still queued for it are dropped.
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

}  // namespace pellora::EventLoop
