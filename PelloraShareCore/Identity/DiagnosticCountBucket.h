#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// A count of text blocks in three coarse buckets.
enum class DiagnosticCountBucket { none, few, many };

QString toRaw(DiagnosticCountBucket value);
template <>
std::optional<DiagnosticCountBucket> fromRaw<DiagnosticCountBucket>(const QString& raw);
// 0 or less none, 1-9 few, 10 or more many.
DiagnosticCountBucket countBucket(qint64 blockCount);

}  // namespace pellora
