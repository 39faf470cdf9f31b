/*
 * Builds an application environment whose outside dependencies are replaced by ones a test can
 * steer or inspect. The fixture owns the clocks, the telemetry kit and the sleep log, and make()
 * hands the app shared pointers to the same objects, so a test can move time or read recorded
 * calls after the app is built. Paths are derived from one scratch directory. Since the app's
 * sleep function points back into the fixture, the fixture has to outlive each app it makes and
 * must stay at the same address.
 */
#pragma once

#include "PelloraMac/Shell/AppEnvironment.h"
#include "PelloraMac/Shell/TelemetryKit.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/system/FakePowerSource.h"
#include "platform/system/FakeThermalStateSource.h"
#include "platform/system/FixedHostNameProvider.h"
#include "support/TestSupport.h"

#include <QDir>
#include <vector>

namespace pellora::test {

// A kit that keeps what it is told, for checking what the app hands it.
class RecordingTelemetryKit final : public TelemetryKit {
public:
    // When false, configure() still counts the call but stores nothing, so hasDefaultApp() stays
    // false: a configuration attempt that does not take.
    bool configuresApp = true;
    std::optional<Options> configured;
    int configureCalls = 0;
    // Counts the calls that change or send something, configure() included; the two const queries
    // leave it alone. A test can thus compare it with zero to show the kit was left untouched.
    int calls = 0;
    // Empty until the matching setter runs, which keeps "never set" apart from "set to false".
    std::optional<bool> analytics, crash;
    std::vector<std::pair<QString, QMap<QString, QString>>> events;
    std::vector<ProcessingFailureCrashError> errors;

    bool hasDefaultApp() const override { return configured.has_value(); }
    void configure(const Options& options) override
    {
        ++configureCalls;
        ++calls;
        if (configuresApp)
            configured = options;
    }
    void logEvent(const QString& name, const QMap<QString, QString>& parameters) override
    {
        ++calls;
        events.emplace_back(name, parameters);
    }
    void setAnalyticsCollectionEnabled(bool enabled) override
    {
        ++calls;
        analytics = enabled;
    }
    void setCrashCollectionEnabled(bool enabled) override
    {
        ++calls;
        crash = enabled;
    }
    // Reads back the last value set, and false before the first one.
    bool isCrashCollectionEnabled() const override { return crash.value_or(false); }
    // Keeps the error alone; the parameters passed with it are dropped.
    void recordError(const ProcessingFailureCrashError& error, const QMap<QString, QString>&) override
    {
        ++calls;
        errors.push_back(error);
    }
};

// An app environment over a scratch home: XDG directories inside it, manual clocks, a fixed
// locale, mains power, a recording kit and a bundle directory the test can put files into.
struct AppEnvironmentFixture {
    ScratchDirectory home;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Date(800000000));
    std::shared_ptr<ManualMonotonicClock> monotonic = std::make_shared<ManualMonotonicClock>();
    std::shared_ptr<RecordingTelemetryKit> kit = std::make_shared<RecordingTelemetryKit>();
    // Pauses the app asked for, in order; no real time passes for them.
    std::vector<std::chrono::milliseconds> sleeps;
    // Runs inside each sleep, after its pause has been logged, so a test can advance a clock or
    // change state at that point. May stay empty.
    std::function<void()> onSleep;

    QString bundle() const { return home.path() + QStringLiteral("/bundle"); }

    // Can be called more than once: the apps then share the home, clocks, kit and sleep log, but
    // each gets its own power source and thermal state.
    AppEnvironment make(QStringList arguments = {}, QProcessEnvironment environment = {})
    {
        StandardPaths::Bases bases;
        bases.dataHome = home.path() + QStringLiteral("/data");
        bases.configHome = home.path() + QStringLiteral("/config");
        bases.cacheHome = home.path() + QStringLiteral("/cache");
        bases.stateHome = home.path() + QStringLiteral("/state");
        bases.runtimeDirectory = home.path() + QStringLiteral("/runtime");
        bases.temporaryDirectory = home.path() + QStringLiteral("/tmp");
        // The runtime and temporary directories are made up front with owner-only access; the
        // data, config, cache and state directories are only named here.
        FileSystem::createDirectories(bases.runtimeDirectory, FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::createDirectories(bases.temporaryDirectory, FileSystem::DirectoryPermissions::OwnerOnly);
        QDir().mkpath(bundle());
        // HOME is filled in only for an empty environment, so a test that passes its own variables
        // must include HOME if the code under test needs it. The two XDG variables below are
        // overwritten in either case, to agree with the paths in bases.
        if (environment.isEmpty())
            environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), bases.dataHome);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), bases.cacheHome);

        AppEnvironment app;
        // The program name goes first, as in argv, so callers pass just the arguments that follow
        // it.
        app.arguments = QStringList{QStringLiteral("pellora-companion")} + arguments;
        app.environment = environment;
        app.paths = StandardPaths(bases);
        app.clock = clock;
        app.monotonicClock = monotonic;
        app.locale = std::make_shared<FixedLocaleProvider>(Locale::fromIdentifier(QStringLiteral("en_US")),
                                                           QStringList{QStringLiteral("en-US")});
        app.cloud.rootDirectory = bases.dataHome + QStringLiteral("/pellora-cloud");
        app.cloud.accountPollInterval = std::chrono::milliseconds(0);
        app.telemetryKit = kit;
        app.bundlePath = bundle();
        app.infoDictionary = AppEnvironment::buildInfoDictionary();
        app.powerSource = std::make_shared<FakePowerSource>();
        app.thermalState = std::make_shared<FakeThermalStateSource>();
        app.hostName = std::make_shared<FixedHostNameProvider>(QStringLiteral("Test Mac"));
        app.checkSystemModel = [] { return SystemModelAvailability::unavailable; };
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the lambda would be an ordinary function that throws at the call itself,
        // instead of handing back a task that carries the cancellation.
        app.acquire = [](ShareCompanionIntake, std::stop_token) -> QCoro::Task<CompanionIntakeSource> {
            throw CancellationError();
            co_return CompanionIntakeSource{};
        };
        app.sleep = [this](std::chrono::milliseconds pause) {
            sleeps.push_back(pause);
            if (onSleep)
                onSleep();
        };
        return app;
    }
};

}  // namespace pellora::test
