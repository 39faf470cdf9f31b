#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Who filed a bookmark under its category: the AI classifier or the user.
enum class CategoryAssignmentSource { ai, manual };

constexpr std::array<RawName<CategoryAssignmentSource>, 2> rawNames(CategoryAssignmentSource)
{
    return {{{CategoryAssignmentSource::ai, "ai"}, {CategoryAssignmentSource::manual, "manual"}}};
}

}  // namespace pellora
