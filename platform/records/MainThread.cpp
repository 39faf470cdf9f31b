/*
 * Aborts through qFatal unless the caller runs on the application object's thread; without an
 * application object it aborts too.
 */
#include "platform/records/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace pellora::records {

void requireMainThread(const char* operation)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        qFatal("pellora records: %s called off the main thread", operation);
}

}  // namespace pellora::records
