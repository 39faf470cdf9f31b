#pragma once

#include "PelloraMac/Shell/TelemetryKit.h"

#include <mutex>

namespace pellora {

class Clock;

// The kit kept on this machine: events and non-fatal errors are appended as JSON lines to
// "events.jsonl" and "errors.jsonl" in `directory` (owner-only), each file keeping its newest
// 1,000 lines. Nothing leaves the machine. Thread-safe; the clock must outlive the kit.
class LocalTelemetryKit final : public TelemetryKit {
public:
    static constexpr int maximumLines = 1000;
    static constexpr const char* eventsFileName = "events.jsonl";
    static constexpr const char* errorsFileName = "errors.jsonl";

    LocalTelemetryKit(QString directory, const Clock& clock);

    bool hasDefaultApp() const override;
    void configure(const Options& options) override;
    void logEvent(const QString& name, const QMap<QString, QString>& parameters) override;
    void setAnalyticsCollectionEnabled(bool enabled) override;
    void setCrashCollectionEnabled(bool enabled) override;
    bool isCrashCollectionEnabled() const override;
    void recordError(const ProcessingFailureCrashError& error, const QMap<QString, QString>& userInfo) override;

    const QString& directory() const { return directory_; }

private:
    void append(const char* fileName, const QByteArray& line);

    const QString directory_;
    const Clock* clock_;
    mutable std::mutex mutex_;
    std::optional<Options> options_;
    bool analyticsEnabled_ = false;
    bool crashEnabled_ = false;
};

}  // namespace pellora
