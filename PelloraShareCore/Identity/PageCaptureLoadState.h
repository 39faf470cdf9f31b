#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Whether the shared item's page capture was decoded, not offered, or offered but unusable.
enum class PageCaptureLoadState { decoded, absent, decodeFailed };

QString toRaw(PageCaptureLoadState value);
template <>
std::optional<PageCaptureLoadState> fromRaw<PageCaptureLoadState>(const QString& raw);

}  // namespace pellora
