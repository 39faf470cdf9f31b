/*
 * Sorts a block count into its bucket by testing rising upper bounds: 9 gives few, 10 gives many.
 */
#include "PelloraShareCore/SharedItems/DiagnosticCountBucket.h"

namespace pellora {

DiagnosticCountBucket countBucket(qint64 blockCount)
{
    if (blockCount <= 0)
        return DiagnosticCountBucket::none;
    if (blockCount < 10)
        return DiagnosticCountBucket::few;
    return DiagnosticCountBucket::many;
}

}  // namespace pellora
