#pragma once

#include <functional>

class QObject;

namespace pellora::EventLoop {

// Runs `work` on the main thread's event loop, on a later turn, never inline; callable from any
// thread. Needs the application object.
void postToMainThread(std::function<void()> work);

// Runs `work` on a later turn of the event loop of the thread that called
// currentThreadContext() to get `context`; callable from any thread.
void post(QObject* context, std::function<void()> work);

// A long-lived object of the calling thread to post to: the application object on the main
// thread, a per-thread object elsewhere.
QObject* currentThreadContext();

}  // namespace pellora::EventLoop
