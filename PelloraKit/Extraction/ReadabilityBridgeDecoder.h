#pragma once

#include "PelloraKit/Extraction/ReadabilityResult.h"

#include <QString>
#include <optional>

namespace pellora {

// Reads the JSON text the readability script returns. Every field must be present (null or a
// value); strings over their caps are refused, never cut, so one over-long field fails the result.
namespace ReadabilityBridgeDecoder {

// Absent when the text is the JSON value null. Throws ReadabilityBridgeError.
std::optional<ReadabilityResult> decode(const QString& text);

}  // namespace ReadabilityBridgeDecoder

}  // namespace pellora
