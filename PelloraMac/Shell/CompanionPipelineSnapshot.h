#pragma once

#include "PelloraMac/Shell/CompanionPipelineItem.h"

#include <optional>
#include <vector>

namespace pellora {

// The pipeline at one moment: what is fetched, waits, runs here, finished lately or needs the
// user. A value made afresh from the sessions' state each time it is asked for.
struct CompanionPipelineSnapshot {
    std::vector<CompanionPipelineItem> fetching;   // oldest first
    std::vector<CompanionPipelineItem> queued;     // oldest first
    std::optional<CompanionPipelineItem> running;  // the request this Mac works on
    std::vector<CompanionPipelineItem> completed;  // newest first, at most the completed limit
    std::vector<CompanionPipelineItem> attention;  // oldest first

    bool isEmpty() const
    {
        return fetching.empty() && queued.empty() && !running && completed.empty() && attention.empty();
    }
    // Work still to do: fetching and queued rows and the running one.
    int activeCount() const { return int(fetching.size() + queued.size()) + (running ? 1 : 0); }

    friend bool operator==(const CompanionPipelineSnapshot&, const CompanionPipelineSnapshot&) = default;
};

}  // namespace pellora
