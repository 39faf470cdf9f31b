#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

namespace pellora {

class ModelContainer;
class NotificationCenter;

// Tells, from the event loop, that another connection (another container on the same file, or
// another process) committed to the store. Own saves of the container never count: SQLite's
// data_version only moves for other connections' commits. Commits between two polls are one change.
// Each change is signalled, and posted on a notification center when one was given.
class RemoteChangeObserver : public QObject {
    Q_OBJECT
public:
    ~RemoteChangeObserver() override;

    // The name under which the store's remote changes are posted, with the container as object.
    static QString notificationName();

signals:
    void remoteChange();

private:
    friend class ModelContainer;
    RemoteChangeObserver(std::shared_ptr<ModelContainer> container, std::chrono::milliseconds interval,
                         NotificationCenter* center);
    void poll();

    std::shared_ptr<ModelContainer> container_;
    NotificationCenter* center_;
    QTimer timer_;
    qint64 lastVersion_ = 0;
};

}  // namespace pellora
