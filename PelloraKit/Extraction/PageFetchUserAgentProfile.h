#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// The browser identity of one fetch attempt.
enum class PageFetchUserAgentProfile { mobile, desktop };

constexpr std::array<RawName<PageFetchUserAgentProfile>, 2> rawNames(PageFetchUserAgentProfile)
{
    return {{{PageFetchUserAgentProfile::mobile, "mobile"}, {PageFetchUserAgentProfile::desktop, "desktop"}}};
}

}  // namespace pellora
