#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Whether the shared item's page capture was decoded, not offered, or offered but unusable.
enum class PageCaptureLoadState { decoded, absent, decodeFailed };

constexpr std::array<RawName<PageCaptureLoadState>, 3> rawNames(PageCaptureLoadState)
{
    return {{{PageCaptureLoadState::decoded, "decoded"},
             {PageCaptureLoadState::absent, "absent"},
             {PageCaptureLoadState::decodeFailed, "decodeFailed"}}};
}

}  // namespace pellora
