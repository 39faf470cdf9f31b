#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// Which source an attempt's input text was finally taken from.
enum class ProcessingSourceKind { capturedDOM, networkReadability, sharedText, storedText, unknown };

QString toRaw(ProcessingSourceKind value);
template <>
std::optional<ProcessingSourceKind> fromRaw<ProcessingSourceKind>(const QString& raw);

}  // namespace pellora
