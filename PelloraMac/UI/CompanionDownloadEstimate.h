#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"
#include "platform/foundation/Date.h"

#include <QString>
#include <optional>

namespace pellora {

// What a running model download has done and how long it has left, as the user reads it: "413 MB
// of 984 MB · 3:10 left". The rate is the bytes received since the first sample of the current
// run over the time since it; a run starts anew when the bytes fall (a file started again) or
// after reset(). No time is given until the run is two seconds old and has received something.
class CompanionDownloadEstimate {
public:
    static constexpr double settlingSeconds = 2.0;

    // Records `receivedBytes` of `totalBytes` at `now`.
    void sample(qint64 receivedBytes, qint64 totalBytes, Date now);
    void reset();

    // Seconds left at the current rate; absent until it can be told.
    std::optional<double> secondsLeft() const;
    // The line shown under the progress bar (keys "mac.companion.downloadBytes" and
    // "mac.companion.downloadTimeLeft").
    QString text(const CompanionViewEnvironment& environment) const;

private:
    struct Sample {
        qint64 bytes = 0;
        Date at;
    };
    std::optional<Sample> first_;
    std::optional<Sample> last_;
    qint64 total_ = 0;
};

}  // namespace pellora
