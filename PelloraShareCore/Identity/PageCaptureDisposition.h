#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// What became of the page capture made on the phone.
enum class PageCaptureDisposition { adopted, insufficientThenFetched, absent, decodeFailed };

QString toRaw(PageCaptureDisposition value);
template <>
std::optional<PageCaptureDisposition> fromRaw<PageCaptureDisposition>(const QString& raw);

}  // namespace pellora
