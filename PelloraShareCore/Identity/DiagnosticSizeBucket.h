#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// A character count in four coarse buckets, so diagnostics never carry exact sizes.
enum class DiagnosticSizeBucket { none, short_, medium, long_ };

QString toRaw(DiagnosticSizeBucket value);
template <>
std::optional<DiagnosticSizeBucket> fromRaw<DiagnosticSizeBucket>(const QString& raw);
// 0 or less none, 1-399 short, 400-3999 medium, 4000 or more long.
DiagnosticSizeBucket sizeBucket(qint64 characterCount);

}  // namespace pellora
