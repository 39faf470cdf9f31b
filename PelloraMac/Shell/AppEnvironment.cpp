#include "PelloraMac/Shell/AppEnvironment.h"

#include "BuildInfo.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/LocalTelemetryKit.h"
#include "PelloraMac/Shell/SoftwareUpdater.h"
#include "inference/summary/SystemModelAvailability.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/system/MachineInfoHostNameProvider.h"
#include "platform/system/SysfsPowerSource.h"
#include "platform/system/SysfsThermalStateSource.h"
#include "platform/system/UPowerPowerSource.h"

#include <QDBusConnection>

#include <thread>

namespace pellora {

namespace {

// The process-wide clocks live for the whole process; these handles do not own them.
template <typename T>
std::shared_ptr<T> unowned(T& object)
{
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

// The power daemon where it answers on the system bus (the bus of DBUS_SYSTEM_BUS_ADDRESS when the
// environment names one), the kernel's /sys otherwise: before the daemon first answers, whenever it
// is off the bus, and without a system bus at all.
std::shared_ptr<const PowerSource> systemPowerSource(const QProcessEnvironment& environment)
{
    struct Sources {
        SysfsPowerSource kernel;
        std::unique_ptr<UPowerPowerSource> daemon;  // destroyed first: it reads the kernel's source
    };
    auto sources = std::make_shared<Sources>();
    const QString address = environment.value(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
    const QDBusConnection bus = address.isEmpty()
        ? QDBusConnection::systemBus()
        : QDBusConnection::connectToBus(address, QStringLiteral("pellora-system-bus"));
    if (!bus.isConnected())
        return std::shared_ptr<const PowerSource>(sources, &sources->kernel);
    sources->daemon = std::make_unique<UPowerPowerSource>(bus, sources->kernel);
    return std::shared_ptr<const PowerSource>(sources, sources->daemon.get());
}

}  // namespace

QVariantMap AppEnvironment::buildInfoDictionary()
{
    return {{QStringLiteral("CFBundleShortVersionString"), QString::fromLatin1(BuildInfo::shortVersion)},
            {QStringLiteral("CFBundleVersion"), QString::fromLatin1(BuildInfo::buildNumber)}};
}

AppEnvironment AppEnvironment::fromProcess(QStringList arguments, QProcessEnvironment environment)
{
    AppEnvironment app;
    app.arguments = std::move(arguments);
    app.paths = StandardPaths::fromEnvironment(environment);
    app.environment = std::move(environment);
    app.clock = unowned<const Clock>(SystemClock::instance());
    app.monotonicClock = unowned<MonotonicClock>(SystemMonotonicClock::continuous());
    app.locale = processLocaleProvider();
    app.telemetryKit
        = std::make_shared<LocalTelemetryKit>(app.paths.state() + QStringLiteral("/telemetry"), *app.clock);
    app.updateFramework = std::make_shared<DisabledUpdater>();
    app.infoDictionary = buildInfoDictionary();
    app.powerSource = systemPowerSource(app.environment);
    app.thermalState = std::make_shared<SysfsThermalStateSource>();
    app.hostName = std::make_shared<MachineInfoHostNameProvider>();
    app.checkSystemModel = [] { return currentSystemModelAvailability(); };
    app.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return app;
}

}  // namespace pellora
