#pragma once

#include "PelloraMac/Shell/TelemetryClient.h"
#include "PelloraMac/Shell/TelemetryConsentStore.h"
#include "platform/foundation/CaseError.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <memory>

namespace pellora {

class ProcessingPerformanceMonitor;
class StandardPaths;
class TelemetryKit;

enum class TelemetryBootstrapErrorCase { missingConfiguration, missingApp };
constexpr std::array<RawName<TelemetryBootstrapErrorCase>, 2> rawNames(TelemetryBootstrapErrorCase)
{
    using Case = TelemetryBootstrapErrorCase;
    return {{{Case::missingConfiguration, "missingConfiguration"}, {Case::missingApp, "missingApp"}}};
}

// Why the kit could not be configured.
class TelemetryBootstrapError final : public CaseError<TelemetryBootstrapErrorCase> {
public:
    using CaseError::CaseError;
    QString typeName() const override { return QStringLiteral("TelemetryBootstrapError"); }
};

// The kit's client while it reports for the given platform: events go to the kit's event log by
// name with their parameters; the collection switch sets both of the kit's switches.
class AnalyticsTelemetryClient final : public TelemetryClient {
public:
    AnalyticsTelemetryClient(std::shared_ptr<TelemetryKit> kit, TelemetryPlatform platform)
        : kit_(std::move(kit)), platform_(platform)
    {}
    void log(const TelemetryEvent& event) override;
    void setCollectionEnabled(bool enabled) override;
    TelemetryPlatform platform() const { return platform_; }

private:
    std::shared_ptr<TelemetryKit> kit_;
    TelemetryPlatform platform_;
};

// Consent and the client built from it, once per process before the composition root.
class TelemetrySession final : public QObject {
    Q_OBJECT

public:
    static constexpr TelemetryPlatform platform = TelemetryPlatform::macos;

    // What bootstrap reads: the kit (none: never configured), the app bundle directory that may
    // hold the kit's options file, the region of the current locale.
    struct Sources {
        std::shared_ptr<TelemetryKit> kit;
        QString bundlePath;
        std::optional<QString> region;
    };

    TelemetrySession(std::unique_ptr<TelemetryConsentStore> consent, std::shared_ptr<TelemetryClient> client,
                     std::shared_ptr<TelemetryKit> kit,
                     std::shared_ptr<ProcessingPerformanceMonitor> performanceMonitor = nullptr,
                     QObject* parent = nullptr);

    // Never fails; the session has no performance monitor. Under UI testing the consent lives in a fresh suite; UI
    // testing, a test configuration or previews leave the kit alone (no-op client); a kit that cannot be configured is
    // logged and replaced by the no-op client.
    static std::shared_ptr<TelemetrySession> bootstrap(const QStringList& arguments,
                                                       const QProcessEnvironment& environment,
                                                       std::shared_ptr<TypedDefaults> defaults,
                                                       const StandardPaths& paths, const Sources& sources);
    // Configures `kit` from the options file in `bundlePath` unless it already has its app.
    static void configureKit(TelemetryKit& kit, const QString& bundlePath);

    TelemetryConsentStore& consentStore() const { return *consent_; }
    const std::shared_ptr<TelemetryClient>& client() const { return client_; }
    // The configured kit behind the client; none with the no-op client.
    const std::shared_ptr<TelemetryKit>& kit() const { return kit_; }
    // Traces processing phases when present (the root then wraps its service diagnostics).
    const std::shared_ptr<ProcessingPerformanceMonitor>& performanceMonitor() const { return performanceMonitor_; }

    // Stores the consent, switches the monitor's collection, and logs the change while collection
    // is on, in both directions.
    void setTelemetryEnabled(bool enabled);

private:
    std::unique_ptr<TelemetryConsentStore> consent_;
    std::shared_ptr<TelemetryClient> client_;
    std::shared_ptr<TelemetryKit> kit_;
    std::shared_ptr<ProcessingPerformanceMonitor> performanceMonitor_;
};

}  // namespace pellora
