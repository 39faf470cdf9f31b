/*
 * Names a failure by the raw name of its stored case.
 */
#include "inference/summary/LocalSummaryFailure.h"

namespace pellora {

QString LocalSummaryFailure::caseName() const
{
    return toRaw(case_);
}

}  // namespace pellora
