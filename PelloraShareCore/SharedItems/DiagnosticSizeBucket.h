#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// A character count in four coarse buckets, so diagnostics never carry exact sizes.
enum class DiagnosticSizeBucket { none, short_, medium, long_ };

// "short" and "long" are the texts of `short_` and `long_`.
constexpr std::array<RawName<DiagnosticSizeBucket>, 4> rawNames(DiagnosticSizeBucket)
{
    return {{{DiagnosticSizeBucket::none, "none"},
             {DiagnosticSizeBucket::short_, "short"},
             {DiagnosticSizeBucket::medium, "medium"},
             {DiagnosticSizeBucket::long_, "long"}}};
}
// 0 or less none, 1-399 short, 400-3999 medium, 4000 or more long.
DiagnosticSizeBucket sizeBucket(qint64 characterCount);

}  // namespace pellora
