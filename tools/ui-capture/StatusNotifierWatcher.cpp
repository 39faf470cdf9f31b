/*
 * Plays the tray host's side of the StatusNotifier protocol on a D-Bus connection. After
 * publish(), registrations arrive as D-Bus calls and are kept in items_; itemOf() picks one by
 * process, and activate() clicks it. The calls are delivered by the event loop, so a caller
 * waiting for an item must keep that loop running.
 */
#include "tools/ui-capture/StatusNotifierWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace pellora::capture {

namespace {

constexpr char watcherService[] = "org.kde.StatusNotifierWatcher";
constexpr char watcherPath[] = "/StatusNotifierWatcher";
constexpr char itemInterface[] = "org.kde.StatusNotifierItem";
constexpr char defaultItemPath[] = "/StatusNotifierItem";

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus))
{}

bool StatusNotifierWatcher::publish()
{
    // The object is registered before the name, so a client that sees the name appear finds the
    // object behind it.
    return bus_.registerObject(QString::fromLatin1(watcherPath), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties)
        && bus_.registerService(QString::fromLatin1(watcherService));
}

void StatusNotifierWatcher::withdraw()
{
    bus_.unregisterService(QString::fromLatin1(watcherService));
    bus_.unregisterObject(QString::fromLatin1(watcherPath));
    // Items from before the withdrawal must not be found after the next publish().
    items_.clear();
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath)
{
    // Items name either their bus name (the object at the default path) or an object path on the
    // caller's connection.
    Item item;
    if (serviceOrPath.startsWith(QLatin1Char('/'))) {
        // A path alone does not say whose it is, so the caller's bus name completes it: "/Item"
        // from ":1.42" becomes {":1.42", "/Item"}. Outside a D-Bus call there is no sender, and
        // the empty service is dropped below.
        item = {calledFromDBus() ? message().service() : QString(), serviceOrPath};
    } else {
        item = {serviceOrPath, QString::fromLatin1(defaultItemPath)};
    }
    if (item.service.isEmpty())
        return;
    items_.push_back(item);
    Q_EMIT StatusNotifierItemRegistered(item.service + item.path);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString&)
{
    Q_EMIT StatusNotifierHostRegistered();
}

QStringList StatusNotifierWatcher::registeredStatusNotifierItems() const
{
    QStringList names;
    for (const Item& item : items_)
        names << item.service + item.path;
    return names;
}

std::optional<StatusNotifierWatcher::Item> StatusNotifierWatcher::itemOf(pid_t pid) const
{
    QDBusConnectionInterface* daemon = bus_.interface();
    if (!daemon)
        return std::nullopt;
    // Latest first: a process that registered again replaced its earlier item.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        // The bus daemon maps the name to its owner's process. A name that has no owner any more
        // gives an invalid reply and is skipped.
        const QDBusReply<uint> owner = daemon->servicePid(it->service);
        if (owner.isValid() && pid_t(owner.value()) == pid)
            return *it;
    }
    return std::nullopt;
}

bool StatusNotifierWatcher::activate(const Item& item, int x, int y, int timeoutMs) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, QString::fromLatin1(itemInterface),
                                                       QStringLiteral("Activate"));
    call << x << y;
    // Blocks without running the event loop. A timeout comes back as an error message, so only a
    // real reply counts as success.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace pellora::capture
