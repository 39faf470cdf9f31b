#include "PelloraMac/Shell/AppEnvironment.h"

#include "BuildInfo.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/LocalTelemetryKit.h"
#include "inference/summary/SystemModelAvailability.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/system/MachineInfoHostNameProvider.h"
#include "platform/system/SysfsPowerSource.h"
#include "platform/system/SysfsThermalStateSource.h"

#include <thread>

namespace pellora {

namespace {

// The process-wide clocks live for the whole process; these handles do not own them.
template <typename T>
std::shared_ptr<T> unowned(T& object)
{
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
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
    app.infoDictionary = buildInfoDictionary();
    app.powerSource = std::make_shared<SysfsPowerSource>();
    app.thermalState = std::make_shared<SysfsThermalStateSource>();
    app.hostName = std::make_shared<MachineInfoHostNameProvider>();
    app.checkSystemModel = [] { return currentSystemModelAvailability(); };
    app.acquire = &CompanionSession::acquireIntakeSource;
    app.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return app;
}

}  // namespace pellora
