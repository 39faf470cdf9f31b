/*
 * Tells the two kinds of activity record apart and fixes each one's raw text.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

enum class ActivityKind { added, read };

constexpr std::array<RawName<ActivityKind>, 2> rawNames(ActivityKind)
{
    return {{{ActivityKind::added, "added"}, {ActivityKind::read, "read"}}};
}

}  // namespace pellora
