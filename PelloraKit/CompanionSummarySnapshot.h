#pragma once

#include "PelloraKit/CompanionResult.h"

#include <QUuid>
#include <optional>

namespace pellora {

class Bookmark;

// An immutable view of the companion data from which summaries are shown. The companion local
// stores fill it; without their entries a bookmark's own saved Mac result is the answer.
class CompanionSummarySnapshot {
public:
    struct PreferredSummary {
        CompanionResult result;
        QUuid bookmarkID;  // the bookmark under which the result was found
    };

    std::optional<PreferredSummary> preferredSummary(const Bookmark& bookmark) const;
};

}  // namespace pellora
