#pragma once

#include "PelloraMac/Shell/CrashReportingProcessingFailureSink.h"

#include <QMap>
#include <QString>
#include <optional>

namespace pellora {

// The usage-analytics and crash-reporting kit: configured once from its options file, then it
// logs events and records non-fatal errors while its two collection switches are on.
class TelemetryKit {
public:
    // The options file "TelemetryKit.json": {"appID": a non-empty text}.
    struct Options {
        QString appID;
    };
    static constexpr const char* optionsFileName = "TelemetryKit.json";

    virtual ~TelemetryKit() = default;

    // Options from the file at `path`; absent when it is missing, unreadable, not a JSON object or
    // without a non-empty "appID".
    static std::optional<Options> readOptions(const QString& path);

    virtual bool hasDefaultApp() const = 0;
    virtual void configure(const Options& options) = 0;
    virtual void logEvent(const QString& name, const QMap<QString, QString>& parameters) = 0;
    virtual void setAnalyticsCollectionEnabled(bool enabled) = 0;
    virtual void setCrashCollectionEnabled(bool enabled) = 0;
    virtual bool isCrashCollectionEnabled() const = 0;
    virtual void recordError(const ProcessingFailureCrashError& error, const QMap<QString, QString>& userInfo) = 0;
};

}  // namespace pellora
