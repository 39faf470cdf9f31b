/*
 * Raises the networkFailure error with which CloudCallContext::run ends a timed-out call.
 */
#include "platform/cloud/CloudCallContext.h"

namespace pellora {

void CloudCallContext::throwTimedOut()
{
    throw CloudError(CloudError::Code::networkFailure, QStringLiteral("request timed out"));
}

}  // namespace pellora
