#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// Why one model reply to a structured request was rejected. It stays inside the engines and the
// output policy, which pick the feedback for the next attempt from it; callers see
// LocalSummaryFailure::Case::invalidOutput once the last attempt is rejected.
enum class StructuredOutputFailure {
    notJSON,                   // no JSON object could be cut out and parsed (or the reply ran past the cap)
    missingSummary,            // "paragraphs" missing, not a list, or without a non-empty string
    summaryRejected,           // the summary was empty, over 1200 characters, or in the wrong script
    paragraphCountOutOfRange,  // the paragraph count lay outside the request's paragraph range
    categoryNotInList,         // "category" missing or matching none of the offered names
    tagsOutOfRange,            // "tags" missing or not a list, or not 1 to 8 usable tags
};

constexpr std::array<RawName<StructuredOutputFailure>, 6> rawNames(StructuredOutputFailure)
{
    using Failure = StructuredOutputFailure;
    return {{{Failure::notJSON, "notJSON"},
             {Failure::missingSummary, "missingSummary"},
             {Failure::summaryRejected, "summaryRejected"},
             {Failure::paragraphCountOutOfRange, "paragraphCountOutOfRange"},
             {Failure::categoryNotInList, "categoryNotInList"},
             {Failure::tagsOutOfRange, "tagsOutOfRange"}}};
}

}  // namespace pellora
