/*
 * Caches the power daemon's OnBattery in one atomic integer (0, 1 or unknown) that state() reads
 * without touching the bus. The constructor subscribes to changes and then asks for the current
 * value; replies, change signals and the daemon's coming or going all lead to apply, which stores
 * the value and announces a difference. Since replies arrive late, generation_ tells which
 * question is still current.
 */
#include "platform/system/UPowerPowerSource.h"

#include "platform/foundation/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcPower, "Power")

namespace {
constexpr int queryTimeoutMilliseconds = 5000;
}

UPowerPowerSource::UPowerPowerSource(QDBusConnection bus, const PowerSource& fallback, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), fallback_(&fallback),
      watcher_(new QDBusServiceWatcher(
          QString::fromLatin1(service), bus_,
          QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this))
{
    if (!bus_.isConnected()) {
        qCDebug(lcPower) << "no bus; reading the kernel's power supplies";
        return;
    }
    // Subscribing before the first query leaves no gap in which a change could go unnoticed.
    bus_.connect(QString::fromLatin1(service), QString::fromLatin1(path),
                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { query(); });
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Voids a query still in flight, whose reply would otherwise bring back the departed
        // daemon's value.
        ++generation_;
        apply(unknown);
    });
    query();
}

UPowerPowerSource::~UPowerPowerSource()
{
    if (bus_.isConnected())
        bus_.disconnect(QString::fromLatin1(service), QString::fromLatin1(path),
                        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                        SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

PowerSource::State UPowerPowerSource::state() const
{
    switch (onBattery_.load()) {
    case 0: return State::mains;
    case 1: return State::battery;
    default: return fallback_->state();
    }
}

void UPowerPowerSource::query()
{
    const quint64 asked = ++generation_;
    QDBusMessage message
        = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QString::fromLatin1(interface) << QStringLiteral("OnBattery");
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(message, queryTimeoutMilliseconds), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // Something newer has overtaken this reply: if the query took number 5 and a signal has
        // since raised the count to 6, the signal's value stands.
        if (asked != generation_)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (reply.isError()) {
            qCDebug(lcPower) << "power daemon not answering:" << reply.error().name();
            apply(unknown);
            return;
        }
        const QVariant value = reply.value().variant();
        // A value of another type counts as unknown instead of being converted to a bool, so the
        // fallback answers.
        apply(value.userType() == QMetaType::Bool ? int(value.toBool()) : unknown);
    });
}

void UPowerPowerSource::propertiesChanged(const QString& changedInterface, const QVariantMap& changed,
                                          const QStringList& invalidated)
{
    if (changedInterface != QLatin1String(interface))
        return;
    const auto found = changed.constFind(QStringLiteral("OnBattery"));
    if (found != changed.cend()) {
        ++generation_;
        apply(found->userType() == QMetaType::Bool ? int(found->toBool()) : unknown);
    } else if (invalidated.contains(QStringLiteral("OnBattery"))) {
        // The daemon said that the property changed but not to what, so it has to be asked.
        query();
    }
}

void UPowerPowerSource::apply(int onBattery)
{
    // The exchange stores the new value and hands back the old one in one step, so a repeated
    // value emits nothing. Changes in the fallback's own answer are not announced.
    if (onBattery_.exchange(onBattery) != onBattery)
        emit daemonStateChanged();
}

}  // namespace pellora
