#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Who filed a bookmark under its category: the AI classifier or the user.
enum class CategoryAssignmentSource { ai, manual };

QString toRaw(CategoryAssignmentSource value);
template <>
std::optional<CategoryAssignmentSource> fromRaw<CategoryAssignmentSource>(const QString& raw);

}  // namespace pellora
