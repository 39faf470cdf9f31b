#pragma once

#include "platform/foundation/RawValue.h"

#include <QHash>
#include <QUuid>
#include <array>
#include <functional>
#include <mutex>
#include <optional>

namespace pellora {

// Measures the fetch, extraction and summarising phases of each bookmark as performance traces in
// a measuring back end, at most one trace per bookmark and `maximumActiveTraces` at once.
// Thread-safe. The lock is held while the back end's closures (start, stop, collection switch)
// run, so a trace never ends while it is being started or collection is switched; those closures
// must not call back into the monitor.
class ProcessingPerformanceMonitor {
public:
    enum class Phase { fetch, extract, summarize };
    // The raw text is the trace's name.
    friend constexpr std::array<RawName<Phase>, 3> rawNames(Phase)
    {
        return {{{Phase::fetch, "article_fetch"},
                 {Phase::extract, "article_extract"},
                 {Phase::summarize, "article_summarize"}}};
    }

    // One running measurement: `stop` ends it. A handle dropped without `stop` is a trace whose
    // measurement is discarded.
    struct TraceHandle {
        std::function<void()> stop;
    };
    struct ActiveTrace {
        Phase phase;
        TraceHandle handle;
    };

    using SetCollectionEnabled = std::function<void(bool enabled)>;
    // Starts one measurement in the back end; none when it cannot.
    using StartTrace = std::function<std::optional<TraceHandle>(Phase phase)>;

    static constexpr int maximumActiveTraces = 32;

    ProcessingPerformanceMonitor(bool isEnabled, SetCollectionEnabled setCollectionEnabled, StartTrace startTrace);
    ProcessingPerformanceMonitor(const ProcessingPerformanceMonitor&) = delete;
    ProcessingPerformanceMonitor& operator=(const ProcessingPerformanceMonitor&) = delete;

    // Drops the bookmark's running trace unmeasured, then starts one for `phase` while enabled and
    // below the limit.
    void beginTrace(Phase phase, const QUuid& bookmarkID);
    // While enabled: stops the bookmark's trace if it measures `phase`; a trace of another phase
    // runs on.
    void endTrace(Phase phase, const QUuid& bookmarkID);
    // Drops the bookmark's trace unmeasured.
    void discardTrace(const QUuid& bookmarkID);
    // Switching off drops every running trace unmeasured; the back end's collection follows.
    void setEnabled(bool enabled);

    bool isEnabled() const;
    // The phase of the bookmark's running trace.
    std::optional<Phase> activePhase(const QUuid& bookmarkID) const;
    int activeTraceCount() const;

private:
    mutable std::mutex lock_;
    bool isEnabled_;
    QHash<QUuid, ActiveTrace> active_;
    const SetCollectionEnabled setCollectionEnabled_;
    const StartTrace startTrace_;
};

}  // namespace pellora
