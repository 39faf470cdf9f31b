/*
 * Lists the ways a shared item can arrive, each with its raw text; SharedInputContext falls back
 * to unknown when it reads any other text.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// How a shared item reached the system.
enum class SharedInputOrigin { webPageCapture, webURL, textWithURL, unknown };

constexpr std::array<RawName<SharedInputOrigin>, 4> rawNames(SharedInputOrigin)
{
    return {{{SharedInputOrigin::webPageCapture, "webPageCapture"},
             {SharedInputOrigin::webURL, "webURL"},
             {SharedInputOrigin::textWithURL, "textWithURL"},
             {SharedInputOrigin::unknown, "unknown"}}};
}

}  // namespace pellora
