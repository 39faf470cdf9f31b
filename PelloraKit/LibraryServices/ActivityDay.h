#pragma once

#include "platform/foundation/Date.h"

namespace pellora {

// One calendar day of an activity summary: its first moment and the records on it.
struct ActivityDay {
    Date date;
    int count = 0;

    friend bool operator==(const ActivityDay&, const ActivityDay&) = default;
};

}  // namespace pellora
