/*
 * Stands in for the system's power daemon in tests. PrivateBus starts a dbus-daemon and keeps the
 * address it prints; FakeUPower, on whatever connection it is given, exports the OnBattery
 * property under the path and service name that UPowerPowerSource defines. After publish(), flip()
 * changes the value and announces it, and withdraw() makes the service vanish.
 */
#pragma once

#include "platform/system/UPowerPowerSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QProcess>

namespace pellora::test {

// A bus of our own: a dbus-daemon on a socket in the test's scratch directory.
class PrivateBus {
public:
    explicit PrivateBus(const QString& directory)
    {
        const QString config = directory + QStringLiteral("/bus.conf");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                       .arg(directory)
                       .toUtf8());
        file.close();
        // --nofork keeps the daemon a direct child, so the destructor's kill() reaches it.
        daemon_.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config});
        // The printed address is the sign that the daemon is listening. Without it within ten
        // seconds, address_ stays empty.
        if (daemon_.waitForStarted() && daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

// The daemon's side: "OnBattery" on the power daemon's object, and its change signal.
class FakeUPower : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)

public:
    explicit FakeUPower(QDBusConnection bus) : bus_(std::move(bus)) {}

    bool onBattery() const { return onBattery_; }

    // The object comes before the name, so whoever sees the service appear can already read its
    // property. False if either registration fails.
    bool publish()
    {
        return bus_.registerObject(QString::fromLatin1(UPowerPowerSource::path), this,
                                   QDBusConnection::ExportAllProperties)
            && bus_.registerService(QString::fromLatin1(UPowerPowerSource::service));
    }
    void withdraw()
    {
        bus_.unregisterService(QString::fromLatin1(UPowerPowerSource::service));
        bus_.unregisterObject(QString::fromLatin1(UPowerPowerSource::path));
    }
    void flip(bool onBattery)
    {
        // Set before the signal goes out, so a reader that answers it by fetching the property
        // gets the new value.
        onBattery_ = onBattery;
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(UPowerPowerSource::path),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // The standard arguments: interface, changed values, and names of invalidated properties,
        // here none. Qt does not send this signal for exported properties by itself, hence the
        // message built by hand.
        signal << QString::fromLatin1(UPowerPowerSource::interface)
               << QVariantMap{{QStringLiteral("OnBattery"), onBattery}} << QStringList();
        bus_.send(signal);
    }

    bool onBattery_ = false;

private:
    QDBusConnection bus_;
};

}  // namespace pellora::test
