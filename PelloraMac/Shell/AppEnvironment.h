#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/StandardPaths.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>

namespace pellora {

class Clock;
class HostNameProvider;
class LocaleProvider;
class MonotonicClock;
class PowerSource;
class SoftwareUpdater;
class TelemetryKit;
class ThermalStateSource;

// What the composition root takes from the world: the process's switches, its files, its clocks
// and the system seams of the companion session. `main` builds it from the process; tests and the
// end-to-end harness build one over a scratch home, with their own clocks and fakes.
struct AppEnvironment {
    // The app bundle: resources shipped with the build, such as the kit's options file.
    static inline const QString defaultBundlePath = QStringLiteral(":/PelloraMac.bundle");

    QStringList arguments;
    QProcessEnvironment environment;
    StandardPaths paths{StandardPaths::Bases{}};
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<MonotonicClock> monotonicClock;
    std::shared_ptr<const LocaleProvider> locale;
    CloudContainerOptions cloud;
    // The usage-analytics and crash-reporting kit; none: never configured.
    std::shared_ptr<TelemetryKit> telemetryKit;
    // The update framework; this build's never updates itself.
    std::shared_ptr<SoftwareUpdater> updateFramework;
    QString bundlePath = defaultBundlePath;
    // "CFBundleShortVersionString" and "CFBundleVersion".
    QVariantMap infoDictionary;
    std::shared_ptr<const PowerSource> powerSource;
    std::shared_ptr<const ThermalStateSource> thermalState;
    std::shared_ptr<const HostNameProvider> hostName;
    CompanionMacWorker::SystemModelCheck checkSystemModel;
    // Empty: the session's default acquisition, reporting to the app's processing diagnostics.
    CompanionIntakeService::Acquire acquire;
    // The pause between tries of the library store while another process holds its lock.
    std::function<void(std::chrono::milliseconds)> sleep;

    // The version keys of this build.
    static QVariantMap buildInfoDictionary();
    // The running process: its arguments and environment, the XDG paths, the system clocks, the
    // process locale, the power source (the power daemon on the system bus, else sysfs), the sysfs
    // thermal source, the machine's name, the local kit under the state directory. Call it on the
    // main thread.
    static AppEnvironment fromProcess(QStringList arguments,
                                      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
};

}  // namespace pellora
