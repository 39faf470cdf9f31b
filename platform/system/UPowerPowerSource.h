#pragma once

#include "platform/system/PowerSource.h"

#include <QDBusConnection>
#include <QObject>
#include <atomic>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace pellora {

// The power daemon's "OnBattery" on a bus (the system bus in the app), kept up to date from its
// property-change signal, so a query never waits on the bus. Until the daemon has answered, and
// whenever it is not on the bus, queries go to `fallback`. Lives on the main thread; state() may
// be called from any thread. `fallback` must outlive it.
class UPowerPowerSource final : public QObject, public PowerSource {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.UPower";
    static constexpr const char* path = "/org/freedesktop/UPower";
    static constexpr const char* interface = "org.freedesktop.UPower";

    UPowerPowerSource(QDBusConnection bus, const PowerSource& fallback, QObject* parent = nullptr);
    ~UPowerPowerSource() override;

    State state() const override;
    // Whether the daemon's answer is known (else queries go to the fallback).
    bool hasDaemonState() const { return onBattery_.load() != unknown; }

signals:
    // The daemon's answer changed or became known or unknown.
    void daemonStateChanged();

private slots:
    void propertiesChanged(const QString& changedInterface, const QVariantMap& changed, const QStringList& invalidated);

private:
    static constexpr int unknown = -1;

    void query();
    void apply(int onBattery);

    QDBusConnection bus_;
    const PowerSource* fallback_;
    QDBusServiceWatcher* watcher_;
    std::atomic<int> onBattery_{unknown};
    // Raised by every signal and registration change, so a query's late answer cannot undo a
    // newer signal.
    quint64 generation_ = 0;
};

}  // namespace pellora
