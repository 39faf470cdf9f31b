#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// Whether the cloud account of a container can be used, as far as the service tells.
enum class CloudAccountAvailability { available, unavailable, restricted, couldNotDetermine };

// Case names, for diagnostics.
constexpr std::array<RawName<CloudAccountAvailability>, 4> rawNames(CloudAccountAvailability)
{
    return {{{CloudAccountAvailability::available, "available"},
             {CloudAccountAvailability::unavailable, "unavailable"},
             {CloudAccountAvailability::restricted, "restricted"},
             {CloudAccountAvailability::couldNotDetermine, "couldNotDetermine"}}};
}

}  // namespace pellora
