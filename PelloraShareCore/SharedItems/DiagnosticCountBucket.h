#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// A count of text blocks in three coarse buckets.
enum class DiagnosticCountBucket { none, few, many };

constexpr std::array<RawName<DiagnosticCountBucket>, 3> rawNames(DiagnosticCountBucket)
{
    return {{{DiagnosticCountBucket::none, "none"},
             {DiagnosticCountBucket::few, "few"},
             {DiagnosticCountBucket::many, "many"}}};
}
// 0 or less none, 1-9 few, 10 or more many.
DiagnosticCountBucket countBucket(qint64 blockCount);

}  // namespace pellora
