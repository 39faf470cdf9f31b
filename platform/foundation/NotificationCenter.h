#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

namespace pellora {

// One announcement: its name and the object that posted it (compared by identity only, never
// dereferenced by the center; absent when posted without one).
struct Notification {
    QString name;
    const QObject* object = nullptr;
};

// Broadcasts named notifications to the observers added for that name. Observers always run on the
// main thread: before post() returns when it is called there, on a later turn of the main event
// loop when it is called from any other thread. Observers may be added, removed and posts made from
// any thread and from inside an observer. A removed observer is never called again once
// removeObserver() has returned on the main thread.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification& notification)>;
    // Names an added observer; 0 names none.
    using ObserverToken = quint64;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide center, made on first use.
    static NotificationCenter& defaultCenter();

    // Posts to the observers of `name` added for `object` or for any object.
    void post(const QString& name, const QObject* object = nullptr);
    // `object` null: notifications of that name from any object.
    ObserverToken addObserver(const QString& name, const QObject* object, Callback callback);
    // Unknown or already removed tokens are ignored.
    void removeObserver(ObserverToken token);
    // Number of observers currently added, for checks.
    int observerCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pellora
