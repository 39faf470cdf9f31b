/*
 * Judges a whole address list through the virtual isPublic, so one refused address rejects the
 * list.
 */
#include "platform/network/AddressPolicy.h"

#include <algorithm>

namespace pellora {

bool AddressPolicy::areAllPublic(const std::vector<IpAddress>& addresses) const
{
    // all_of is true for an empty list, hence the separate test.
    return !addresses.empty()
        && std::all_of(addresses.begin(), addresses.end(), [this](const IpAddress& a) { return isPublic(a); });
}

}  // namespace pellora
