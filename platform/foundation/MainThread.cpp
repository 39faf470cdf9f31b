#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace pellora {

void requireMainThread(const char* operation)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        qFatal("pellora: %s called off the main thread", operation);
}

}  // namespace pellora
