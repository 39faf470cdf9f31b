#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// A reviewer's judgement of the candidate's summary against the baseline's; coded as its raw text.
enum class SummaryQualityRating { improved, equivalent, worse };

constexpr std::array<RawName<SummaryQualityRating>, 3> rawNames(SummaryQualityRating)
{
    return {{{SummaryQualityRating::improved, "improved"},
             {SummaryQualityRating::equivalent, "equivalent"},
             {SummaryQualityRating::worse, "worse"}}};
}

}  // namespace pellora
