/*
 * Decides at startup whether usage events reach the kit, and afterwards keeps the consent, the
 * client and the monitor in step. bootstrap() settles the consent first, then picks the client:
 * the no-op one unless configureKit() succeeds, which brings in the one backed by the kit. Later
 * changes of consent go through setTelemetryEnabled(), while each event passes from the client
 * through encoded() to the kit's log.
 */
#include "PelloraMac/Shell/TelemetrySession.h"

#include "BuildInfo.h"
#include "PelloraMac/Shell/AppLaunchMode.h"
#include "PelloraMac/Shell/ProcessingPerformanceMonitor.h"
#include "PelloraMac/Shell/TelemetryKit.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"

#include <QFileInfo>

PELLORA_LOGGING_CATEGORY(lcTelemetry, "Telemetry")

namespace pellora {

void AnalyticsTelemetryClient::log(const TelemetryEvent& event)
{
    const TelemetryEvent::Encoded encoded = event.encoded(platform_);
    kit_->logEvent(encoded.name, encoded.parameters);
}

void AnalyticsTelemetryClient::setCollectionEnabled(bool enabled)
{
    kit_->setAnalyticsCollectionEnabled(enabled);
    kit_->setCrashCollectionEnabled(enabled);
}

TelemetrySession::TelemetrySession(std::unique_ptr<TelemetryConsentStore> consent,
                                   std::shared_ptr<TelemetryClient> client, std::shared_ptr<TelemetryKit> kit,
                                   std::shared_ptr<ProcessingPerformanceMonitor> performanceMonitor, QObject* parent)
    : QObject(parent), consent_(std::move(consent)), client_(std::move(client)), kit_(std::move(kit)),
      performanceMonitor_(std::move(performanceMonitor))
{}

void TelemetrySession::configureKit(TelemetryKit& kit, const QString& bundlePath)
{
    // A kit that already has its app is left as it is, so a repeated call neither reads the
    // options file nor configures again.
    if (kit.hasDefaultApp())
        return;
    const auto options
        = TelemetryKit::readOptions(bundlePath + u'/' + QString::fromLatin1(TelemetryKit::optionsFileName));
    if (!options)
        throw TelemetryBootstrapError(TelemetryBootstrapError::Case::missingConfiguration);
    kit.configure(*options);
    // configure() returns nothing, so its success is read from whether the app exists afterwards.
    if (!kit.hasDefaultApp())
        throw TelemetryBootstrapError(TelemetryBootstrapError::Case::missingApp);
}

std::shared_ptr<TelemetrySession> TelemetrySession::bootstrap(const QStringList& arguments,
                                                              const QProcessEnvironment& environment,
                                                              std::shared_ptr<TypedDefaults> defaults,
                                                              const StandardPaths& paths, const Sources& sources)
{
    std::shared_ptr<TypedDefaults> store = defaults;
    if (AppLaunchMode::isUITesting(arguments)) {
        // The random UUID gives each UI-test launch a suite of its own, so no consent from an
        // earlier run is found and the region default applies afresh. If the suite cannot be had,
        // the caller's defaults stay in use.
        const QString name = QString::fromLatin1(BuildInfo::identifierPrefix) + QStringLiteral(".telemetry.ui-testing.")
            + Uuid::text(Uuid::random());
        if (auto suite = TypedDefaults::suite(name, paths))
            store = std::move(suite);
    }
    auto consent = std::make_unique<TelemetryConsentStore>(store, sources.region);
    const bool configures = !AppLaunchMode::isUITesting(arguments)
        && !environment.contains(QString::fromLatin1(AppLaunchMode::testConfigurationKey))
        && !AppLaunchMode::isPreview(environment);
    // The fallback that remains when configuration is skipped or fails.
    std::shared_ptr<TelemetryClient> client = std::make_shared<NoopTelemetryClient>();
    std::shared_ptr<TelemetryKit> configuredKit;
    if (configures) {
        try {
            // Having no kit is handled like a missing options file: the error is logged below and
            // the no-op client stays.
            if (!sources.kit)
                throw TelemetryBootstrapError(TelemetryBootstrapError::Case::missingConfiguration);
            configureKit(*sources.kit, sources.bundlePath);
            // Assigned only once configureKit() has returned, so a kit that failed to configure is
            // not handed to the session.
            configuredKit = sources.kit;
            client = std::make_shared<AnalyticsTelemetryClient>(configuredKit, platform);
            // The session's constructor does not touch the kit's switches, so the consent settled
            // above is applied to both of them here.
            configuredKit->setAnalyticsCollectionEnabled(consent->isEnabled());
            configuredKit->setCrashCollectionEnabled(consent->isEnabled());
        } catch (const Error& failure) {
            qCCritical(lcTelemetry).noquote() << "Telemetry kit configuration failed:" << failure.debugDescription();
        }
    }
    return std::make_shared<TelemetrySession>(std::move(consent), std::move(client), std::move(configuredKit));
}

void TelemetrySession::setTelemetryEnabled(bool enabled)
{
    consent_->setEnabled(enabled);
    // Sessions made by bootstrap() have no monitor, so null is an ordinary case.
    if (performanceMonitor_)
        performanceMonitor_->setEnabled(enabled);
    const auto event = TelemetryEvent::telemetryConsentChanged(enabled, TelemetryEvent::ConsentSource::settings);
    // The order differs so that the consent event is logged while collection is on: enabling
    // switches it on before logging, disabling logs before switching it off. With either order
    // reversed, the kit would be asked to log the change while its collection is off.
    if (enabled) {
        client_->setCollectionEnabled(true);
        client_->log(event);
    } else {
        client_->log(event);
        client_->setCollectionEnabled(false);
    }
}

}  // namespace pellora
