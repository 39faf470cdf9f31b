/*
 * Asks the bus in two steps: whether the watcher service is registered, then what the watcher says
 * about a host. A failure in the first step gives none; an error, an empty answer or a timeout in
 * the second gives starting, since the service was just seen.
 */
#include "PelloraMac/Shell/TrayHostProbe.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace pellora {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

}  // namespace

TrayHost probeStatusNotifierHost(const QDBusConnection& bus, int timeoutMs)
{
    if (!bus.isConnected() || !bus.interface())
        return TrayHost::none;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(watcherService);
    if (!registered.isValid() || !registered.value())
        return TrayHost::none;
    QDBusMessage ask
        = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage answer = bus.call(ask, QDBus::Block, timeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return TrayHost::starting;
    // Properties.Get wraps its result in a D-Bus variant, hence the unwrapping. An argument of
    // another type unwraps to an invalid QVariant, which reads as false.
    const QVariant value = answer.arguments().constFirst().value<QDBusVariant>().variant();
    return value.toBool() ? TrayHost::available : TrayHost::starting;
}

}  // namespace pellora
