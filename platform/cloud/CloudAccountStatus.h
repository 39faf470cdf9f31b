/*
 * Defines the account states and the text name paired with each.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Raw values as the callers test them (available is 1).
enum class CloudAccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

// The unnamed parameter only selects this overload by type; its value is ignored. A new status
// needs a row here and a larger array size.
constexpr std::array<RawName<CloudAccountStatus>, 5> rawNames(CloudAccountStatus)
{
    return {{{CloudAccountStatus::couldNotDetermine, "couldNotDetermine"},
             {CloudAccountStatus::available, "available"},
             {CloudAccountStatus::restricted, "restricted"},
             {CloudAccountStatus::noAccount, "noAccount"},
             {CloudAccountStatus::temporarilyUnavailable, "temporarilyUnavailable"}}};
}

}  // namespace pellora
