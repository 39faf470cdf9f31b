/*
 * Takes the name of the error's case from toRaw.
 */
#include "PelloraKit/Extraction/ReadabilityEngineError.h"

namespace pellora {

QString ReadabilityEngineError::caseName() const
{
    return toRaw(case_);
}

}  // namespace pellora
