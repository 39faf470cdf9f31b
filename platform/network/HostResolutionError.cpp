/*
 * Turns the stored case into its text name through toRaw.
 */
#include "platform/network/HostResolutionError.h"

namespace pellora {

QString HostResolutionError::caseName() const
{
    return toRaw(case_);
}

}  // namespace pellora
