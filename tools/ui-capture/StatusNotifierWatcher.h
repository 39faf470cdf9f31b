#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace pellora::capture {

// A stand-in for a desktop's tray host on a private session bus: it owns the watcher's name, says
// a host is registered (so the app shows a tray item instead of its window), keeps the items that
// register, and activates one as a click on its icon would.
class StatusNotifierWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    struct Item {
        QString service;
        QString path;
    };

    explicit StatusNotifierWatcher(QDBusConnection bus, QObject* parent = nullptr);

    // Takes the watcher's name and object path; false when the bus refused either.
    bool publish();
    // Gives both up: the desktop has no tray host until the next publish.
    void withdraw();

    // The item that process `pid` registered, if any.
    std::optional<Item> itemOf(pid_t pid) const;
    // Calls the item's Activate at (x, y); false when it did not answer within `timeoutMs`.
    bool activate(const Item& item, int x, int y, int timeoutMs) const;

    QStringList registeredStatusNotifierItems() const;
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& serviceOrPath);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    QDBusConnection bus_;
    std::vector<Item> items_;
};

}  // namespace pellora::capture
