/*
 * Keeps observers in a map ordered by token and delivers each post to those whose name and object
 * match. A post on the main thread is delivered at once; one from another thread is queued to the
 * main loop. Callbacks run without the mutex held, so they may add or remove observers or post
 * again.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/EventLoop.h"

#include <QCoreApplication>
#include <QThread>
#include <map>
#include <mutex>
#include <vector>

namespace pellora {

// Held by shared_ptr so that a queued post can keep a weak reference and find out whether the
// center still exists.
struct NotificationCenter::State {
    struct Entry {
        QString name;
        const QObject* object;
        // Shared so a delivery in progress keeps the callback alive while it is removed.
        std::shared_ptr<Callback> callback;
    };

    mutable std::mutex mutex;
    std::map<ObserverToken, Entry> observers;  // in the order they were added
    ObserverToken nextToken = 1;

    // A post made inside a callback on the main thread is delivered in full before the outer
    // delivery goes on to its next observer.
    void deliver(const Notification& notification)
    {
        // A snapshot: an observer added by one of these callbacks does not receive the current
        // notification.
        std::vector<std::pair<ObserverToken, std::shared_ptr<Callback>>> matching;
        {
            std::lock_guard lock(mutex);
            // An entry without an object matches a post from any object; an entry with one does
            // not match a post made without an object.
            for (const auto& [token, entry] : observers)
                if (entry.name == notification.name && (!entry.object || entry.object == notification.object))
                    matching.emplace_back(token, entry.callback);
        }
        for (const auto& [token, callback] : matching) {
            {
                // An earlier observer of this post may have removed it.
                std::lock_guard lock(mutex);
                if (!observers.contains(token))
                    continue;
            }
            (*callback)(notification);
        }
    }
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const QString& name, const QObject* object)
{
    const Notification notification{name, object};
    // Without an application object the post takes the queued path, whichever thread makes it.
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        state_->deliver(notification);
        return;
    }
    // A center destroyed before the turn comes delivers nothing.
    EventLoop::postToMainThread([weak = std::weak_ptr<State>(state_), notification] {
        if (const auto state = weak.lock())
            state->deliver(notification);
    });
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const QString& name, const QObject* object,
                                                                  Callback callback)
{
    std::lock_guard lock(state_->mutex);
    // Tokens only grow and are not reused after removal, which is what makes the map's key order
    // the order of adding.
    const ObserverToken token = state_->nextToken++;
    state_->observers.emplace(token, State::Entry{name, object, std::make_shared<Callback>(std::move(callback))});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token)
{
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(token);
}

int NotificationCenter::observerCount() const
{
    std::lock_guard lock(state_->mutex);
    return int(state_->observers.size());
}

}  // namespace pellora
