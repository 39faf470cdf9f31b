#pragma once

#include "PelloraKit/Extraction/ReadabilityEngine.h"
#include "PelloraKit/Extraction/ReadabilityEngineTestHooks.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace pellora {

class MonotonicClock;
class ReadabilityEngineDiagnosticsLogging;
class ReadabilitySessionGate;
struct WebViewConfiguration;

// The readability engine on an offline web view. Each page waits for the process-wide permit
// (ReadabilitySessionGate), is reduced and wrapped (ReadabilityHTMLDocumentBuilder), loaded into a
// fresh web view in which page JavaScript is off, and extracted by the Readability library and the
// invocation script in the script world; the web view is torn down before parse() returns. The
// time limit covers loading, evaluation and the call, not the wait for the permit. Main thread.
class WebViewReadabilityEngine final : public ReadabilityEngine {
public:
    struct Options {
        // Null: a DefaultReadabilityEngineDiagnosticsLogger.
        std::shared_ptr<ReadabilityEngineDiagnosticsLogging> diagnosticsLogger;
        // Absent: the library is read from the kit bundle's "Readability.js" on every run.
        std::optional<QString> injectedReadabilitySource;
        // Absent: the invocation script for the configured site hosts, built once per process.
        std::optional<QString> invocation;
        // Empty: the kit bundle.
        QString resourceBundlePath;
        ReadabilityEngineTestHooks testHooks;
    };

    // With the continuous system clock and the shared gate.
    explicit WebViewReadabilityEngine(std::chrono::nanoseconds timeout);
    // `clock` and `gate` must outlive the engine's runs.
    WebViewReadabilityEngine(std::chrono::nanoseconds timeout, MonotonicClock& clock, ReadabilitySessionGate& gate,
                             Options options = {});
    ~WebViewReadabilityEngine() override;

    QCoro::Task<std::optional<ReadabilityResult>> parse(QString html, QUrl pageURL, std::stop_token stop) override;

    std::chrono::nanoseconds timeout() const { return timeout_; }
    const QString& invocation() const { return invocation_; }

    // The invocation script for the configured site hosts (built on first use).
    static const QString& defaultInvocation();
    // A run's configuration before the configure hook: content JavaScript off, no windows opened
    // by script, media only on a user gesture.
    static WebViewConfiguration makeConfiguration();

private:
    QString readabilitySource() const;

    std::chrono::nanoseconds timeout_;
    MonotonicClock& clock_;
    ReadabilitySessionGate& gate_;
    std::shared_ptr<ReadabilityEngineDiagnosticsLogging> diagnosticsLogger_;
    std::optional<QString> injectedReadabilitySource_;
    QString invocation_;
    QString resourceBundlePath_;
    ReadabilityEngineTestHooks testHooks_;
};

}  // namespace pellora
