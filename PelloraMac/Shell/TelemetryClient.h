#pragma once

#include <QMap>
#include <QString>

namespace pellora {

// A usage event as the kit logs it: its name and its text parameters, which always begin with
// "app_platform".
struct TelemetryEvent {
    QString name;
    QMap<QString, QString> parameters;

    // "telemetry_consent_changed" with "enabled" "1"/"0" and "source" ("onboarding", "settings").
    static TelemetryEvent telemetryConsentChanged(bool enabled, const QString& source, const QString& platform);
};

// Where usage events go.
class TelemetryClient {
public:
    virtual ~TelemetryClient() = default;
    virtual void log(const TelemetryEvent& event) = 0;
    virtual void setCollectionEnabled(bool enabled) = 0;
};

class NoopTelemetryClient final : public TelemetryClient {
public:
    void log(const TelemetryEvent&) override {}
    void setCollectionEnabled(bool) override {}
};

}  // namespace pellora
