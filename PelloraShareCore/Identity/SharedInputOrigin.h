#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// How a shared item reached the system.
enum class SharedInputOrigin { webPageCapture, webURL, textWithURL, unknown };

QString toRaw(SharedInputOrigin value);
template <>
std::optional<SharedInputOrigin> fromRaw<SharedInputOrigin>(const QString& raw);

}  // namespace pellora
