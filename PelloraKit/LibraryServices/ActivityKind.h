#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

enum class ActivityKind { added, read };

QString toRaw(ActivityKind value);
template <>
std::optional<ActivityKind> fromRaw<ActivityKind>(const QString& raw);

}  // namespace pellora
