/*
 * Names the two ways to open an article and pairs each with its raw text form.
 */
#pragma once

#include "platform/foundation/RawName.h"

#include <array>

namespace pellora {

// How articles are opened.
enum class BrowserOpenMode { inApp, safari };

constexpr std::array<RawName<BrowserOpenMode>, 2> rawNames(BrowserOpenMode)
{
    return {{{BrowserOpenMode::inApp, "inApp"}, {BrowserOpenMode::safari, "safari"}}};
}

}  // namespace pellora
