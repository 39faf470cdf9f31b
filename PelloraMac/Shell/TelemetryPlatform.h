#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// The app that reports usage events; this app is always `macos`.
enum class TelemetryPlatform { ios, macos };

constexpr std::array<RawName<TelemetryPlatform>, 2> rawNames(TelemetryPlatform)
{
    return {{{TelemetryPlatform::ios, "ios"}, {TelemetryPlatform::macos, "macos"}}};
}

}  // namespace pellora
