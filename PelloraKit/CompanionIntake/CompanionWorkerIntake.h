#pragma once

#include "PelloraKit/CompanionRecords/CompanionIntakeResolution.h"
#include "platform/foundation/Clock.h"

#include <QCoroTask>
#include <QUuid>
#include <functional>
#include <optional>
#include <stop_token>

namespace pellora {

// The intake step the Mac's worker runs inside its pass: turns at most one pending share intake
// into a queued job. The intake service is the implementation.
class CompanionWorkerIntake {
public:
    // The worker's answer to "is this work still wanted?"; never throws. False is reported as
    // CancellationError.
    using StillCurrent = std::function<QCoro::Task<bool>()>;

    virtual ~CompanionWorkerIntake() = default;

    // Reserves, acquires and resolves at most one intake for `macID`, reading the time from `clock`
    // whenever it needs it, and asking `isStillCurrent` at its decisive points. The resolution of
    // the job that is ready, or none. Ends with CancellationError when `stop` is stopped.
    virtual QCoro::Task<std::optional<CompanionIntakeResolution>> processIntakes(QUuid macID, const Clock& clock,
                                                                                 StillCurrent isStillCurrent,
                                                                                 std::stop_token stop)
        = 0;
};

}  // namespace pellora
