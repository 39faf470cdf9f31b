#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"

#include <memory>

namespace pellora {

class ProcessingPerformanceMonitor;

// Watches the diagnostics events on their way to `underlying` and starts and ends the monitor's
// traces from the phases they report. Events without a bookmark only pass through; every event
// reaches `underlying` after the monitor has seen it.
class PerformanceDiagnosticsRecorder final : public ProcessingDiagnosticsRecording {
public:
    PerformanceDiagnosticsRecorder(std::shared_ptr<ProcessingDiagnosticsRecording> underlying,
                                   std::shared_ptr<ProcessingPerformanceMonitor> monitor)
        : underlying_(std::move(underlying)), monitor_(std::move(monitor))
    {}

    void record(const ProcessingDiagnosticsEvent& event, const ProcessingDiagnosticsContext& context) override;

    const std::shared_ptr<ProcessingDiagnosticsRecording>& underlying() const { return underlying_; }
    const std::shared_ptr<ProcessingPerformanceMonitor>& monitor() const { return monitor_; }

private:
    std::shared_ptr<ProcessingDiagnosticsRecording> underlying_;
    std::shared_ptr<ProcessingPerformanceMonitor> monitor_;
};

}  // namespace pellora
