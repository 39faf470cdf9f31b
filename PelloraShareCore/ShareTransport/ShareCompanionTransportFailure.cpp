#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"

namespace pellora {

QString ShareCompanionTransportFailure::caseName() const
{
    return toRaw(case_);
}

QString ShareCompanionTransportFailure::debugDescription() const
{
    if (case_ == Case::retryAfter)
        return QStringLiteral("ShareCompanionTransportFailure.retryAfter(%1)").arg(seconds_);
    return Error::debugDescription();
}

}  // namespace pellora
