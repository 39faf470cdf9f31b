/*
 * Reduces an exception from either transport to one of three kinds, from which both the account
 * test and the message key are derived, so the two can't disagree about an error.
 */
#include "PelloraMac/Session/CompanionSessionFailure.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/ExceptionMatch.h"

namespace pellora {

namespace {

enum class Kind { accountUnavailable, quotaExceeded, other };

Kind classify(const std::exception_ptr& error)
{
    // The two failure types have separate case enums, so each is matched by its own type. A
    // companion failure with another case skips the share branch and ends as `other`.
    if (const auto* failure = as<CompanionTransportFailure>(error)) {
        if (failure->errorCase() == CompanionTransportFailure::Case::accountUnavailable)
            return Kind::accountUnavailable;
        if (failure->errorCase() == CompanionTransportFailure::Case::quotaExceeded)
            return Kind::quotaExceeded;
    } else if (const auto* share = as<ShareCompanionTransportFailure>(error)) {
        if (share->errorCase() == ShareCompanionTransportFailure::Case::accountUnavailable)
            return Kind::accountUnavailable;
        if (share->errorCase() == ShareCompanionTransportFailure::Case::quotaExceeded)
            return Kind::quotaExceeded;
    }
    return Kind::other;
}

}  // namespace

bool isCompanionAccountUnavailable(const std::exception_ptr& error)
{
    return classify(error) == Kind::accountUnavailable;
}

QString companionMessageKey(const std::exception_ptr& error)
{
    switch (classify(error)) {
    case Kind::accountUnavailable: return QStringLiteral("companion.accountUnavailable");
    case Kind::quotaExceeded: return QStringLiteral("companion.quotaExceeded");
    case Kind::other: break;
    }
    // Reached for `other` alone. A share failure with quotaExceeded misses the first match, hits
    // the second and returns "companion.quotaExceeded" above.
    return QStringLiteral("companion.retryLater");
}

}  // namespace pellora
