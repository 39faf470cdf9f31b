#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Grade of the text that extraction produced.
enum class ExtractionQuality { sufficient, insufficient };

QString toRaw(ExtractionQuality value);
template <>
std::optional<ExtractionQuality> fromRaw<ExtractionQuality>(const QString& raw);

}  // namespace pellora
