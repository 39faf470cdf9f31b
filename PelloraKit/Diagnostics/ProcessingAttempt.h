#pragma once

#include "PelloraKit/Diagnostics/PhaseRecord.h"
#include "PelloraKit/Diagnostics/ProcessingAttemptOutcome.h"
#include "PelloraKit/Diagnostics/ProcessingInputContext.h"

#include <QUuid>

namespace pellora {

// One run of the processing pipeline over one bookmark, as the diagnostics file keeps it.
// Dates are ISO 8601 text with whole seconds in JSON.
struct ProcessingAttempt {
    QUuid id{};
    QUuid bookmarkID{};
    ProcessingTrigger trigger = ProcessingTrigger::automatic;
    Date startedAt{};
    std::optional<Date> endedAt{};  // absent while the attempt runs
    std::optional<qint64> extractionPolicyVersion{};
    std::optional<ProcessingInputContext> inputContext{};
    std::optional<ProcessingAttemptOutcome> outcome{};  // absent while the attempt runs
    std::vector<PhaseRecord> phases{};                  // in the order they started

    // Seconds from start to end (negative when the end lies before the start); absent while running.
    std::optional<double> duration() const;

    static ProcessingAttempt fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const ProcessingAttempt&, const ProcessingAttempt&) = default;
};

}  // namespace pellora
