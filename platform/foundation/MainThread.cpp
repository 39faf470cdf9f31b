#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace pellora {

void requireMainThread(const char* operation)
{
    // The record layer asks this for nearly every field it reads or writes: a thread remembers the
    // application object it was found to be the thread of, and that object's thread then, and
    // looks itself up again only when either is another one.
    thread_local const QCoreApplication* passedFor = nullptr;
    thread_local const QThread* passedAs = nullptr;
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app == passedFor && app->thread() == passedAs)
        return;
    if (!app || QThread::currentThread() != app->thread())
        qFatal("pellora: %s called off the main thread", operation);
    passedFor = app;
    passedAs = app->thread();
}

}  // namespace pellora
