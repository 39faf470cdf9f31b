#include "platform/foundation/StopNotifier.h"

#include "platform/foundation/EventLoop.h"

namespace pellora {

StopNotifier::StopNotifier(std::stop_token token, QObject* parent) : QObject(parent), token_(std::move(token))
{
    // Posting with this object as the context drops the event if the notifier dies first; the
    // callback itself is unregistered (waiting for a run on another thread) before QObject goes.
    callback_.emplace(token_, [this] { EventLoop::post(this, [this] { emit stopRequested(); }); });
}

StopNotifier::~StopNotifier()
{
    callback_.reset();
}

}  // namespace pellora
