#pragma once

#include "PelloraKit/Diagnostics/PhaseMetrics.h"
#include "PelloraKit/Diagnostics/PhaseOutcome.h"
#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraKit/Library/BookmarkProcessingPhase.h"
#include "platform/foundation/Date.h"

namespace pellora {

// One phase of a processing attempt. Dates are ISO 8601 text with whole seconds in JSON.
struct PhaseRecord {
    BookmarkProcessingPhase phase = BookmarkProcessingPhase::fetching;
    Date startedAt{};
    std::optional<Date> endedAt{};          // absent while the phase runs
    std::optional<PhaseOutcome> outcome{};  // also absent on a phase cut off by cancellation
    std::optional<PhaseMetrics> metrics{};
    std::optional<TechnicalFailure> failure{};

    static PhaseRecord fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const PhaseRecord&, const PhaseRecord&) = default;
};

}  // namespace pellora
