/*
 * Renders a transport failure as debug text, adding the pause in seconds when the case is
 * retryAfter.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"

namespace pellora {

QString ShareCompanionTransportFailure::debugDescription() const
{
    if (errorCase() == Case::retryAfter)
        return QStringLiteral("ShareCompanionTransportFailure.retryAfter(%1)").arg(seconds_);
    return Error::debugDescription();
}

}  // namespace pellora
