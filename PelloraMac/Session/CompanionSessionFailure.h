#pragma once

#include "platform/foundation/ExceptionMatch.h"

#include <QString>
#include <exception>

namespace pellora {

// How the session classifies what a flow threw.

// True exactly for the accountUnavailable case of either companion transport's failure.
bool isCompanionAccountUnavailable(const std::exception_ptr& error);
// "companion.accountUnavailable", "companion.quotaExceeded" (either transport), else
// "companion.retryLater".
QString companionMessageKey(const std::exception_ptr& error);

}  // namespace pellora
