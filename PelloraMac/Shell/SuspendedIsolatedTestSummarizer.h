#pragma once

#include "PelloraKit/LibraryAI/Summarizer.h"

#include <chrono>

namespace pellora {

class MonotonicClock;

// A summary that stays in flight: sleeps an hour on `clock`, then returns the re-summarisation
// test result. A stop ends it with CancellationError. Classification is unavailable. The clock
// must outlive its calls.
class SuspendedIsolatedTestSummarizer final : public Summarizer {
public:
    static constexpr std::chrono::seconds suspension{3600};

    explicit SuspendedIsolatedTestSummarizer(MonotonicClock& clock) : clock_(&clock) {}

    bool isAvailable() const override { return true; }
    QCoro::Task<SummaryResult> summarize(QString title, QString text, QStringList categories,
                                         ProcessingDiagnosticsContext context, std::stop_token stop) override;
    QCoro::Task<BookmarkClassificationResult> classify(QString title, QString text, QStringList categories,
                                                       ProcessingDiagnosticsContext context,
                                                       std::stop_token stop) override;

private:
    MonotonicClock* clock_;
};

}  // namespace pellora
