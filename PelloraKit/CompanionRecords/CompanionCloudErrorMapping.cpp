/*
 * Reduces a cloud service error, which may hold a tree of item errors, to a single transport
 * failure. mapError accepts a caught exception, obtains the service details through its callback
 * and passes them to failure. That function looks for a conflict, then a requested pause, then the
 * item errors, and falls back to the error's own code through byCode. losesZone asks a separate
 * question with the same recursive search.
 */
#include "PelloraKit/CompanionRecords/CompanionCloudErrorMapping.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "platform/foundation/ExceptionMatch.h"

#include <algorithm>

namespace pellora::CompanionCloudErrorMapping {

namespace {

using Case = CompanionTransportFailure::Case;
using Code = CloudErrorCode;

// Looks at the error itself and then at its items, to any depth; an error without items ends the
// recursion.
bool mentionsCode(const CompanionCloudErrorInfo& error, std::initializer_list<Code> codes)
{
    if (std::find(codes.begin(), codes.end(), error.code) != codes.end())
        return true;
    return std::any_of(error.itemErrors.begin(), error.itemErrors.end(),
                       [&](const CompanionCloudErrorInfo& item) { return mentionsCode(item, codes); });
}

// serverRecordChanged has no case here because failure handles it before coming this far.
CompanionTransportFailure byCode(Code code)
{
    switch (code) {
    case Code::notAuthenticated:
    case Code::permissionFailure:
    case Code::accountTemporarilyUnavailable: return CompanionTransportFailure(Case::accountUnavailable);
    case Code::invalidArguments:
    case Code::serverRejectedRequest:
    case Code::constraintViolation: return CompanionTransportFailure(Case::invalidRecord);
    // A missing or deleted zone gives the same failure as an expired token; losesZone tells them
    // apart.
    case Code::changeTokenExpired:
    case Code::zoneNotFound:
    case Code::userDeletedZone: return CompanionTransportFailure(Case::tokenExpired);
    case Code::quotaExceeded: return CompanionTransportFailure(Case::quotaExceeded);
    // Codes not listed above count as temporary.
    default: return CompanionTransportFailure(Case::temporarilyUnavailable);
    }
}

}  // namespace

CompanionTransportFailure failure(const CompanionCloudErrorInfo& error)
{
    // A conflict anywhere in the tree wins, even over a pause requested by the outer error.
    if (mentionsCode(error, {Code::serverRecordChanged}))
        return CompanionTransportFailure(Case::conflict);
    // The outer pause outranks the items: with a pause of 5 seconds and an item over quota, the
    // result is retryAfter with 5.
    if (error.retryAfterSeconds)
        return CompanionTransportFailure::retryAfter(*error.retryAfterSeconds);
    // Once there are items, the outer code no longer counts. Each item is converted by the same
    // rules, so a nested batch shrinks to one failure first.
    if (!error.itemErrors.empty()) {
        std::vector<CompanionTransportFailure> converted;
        for (const CompanionCloudErrorInfo& item : error.itemErrors)
            converted.push_back(failure(item));
        // The order of this list is the priority: one item over quota and one with an expired
        // token give quotaExceeded.
        for (const Case wanted :
             {Case::conflict, Case::accountUnavailable, Case::quotaExceeded, Case::tokenExpired, Case::invalidRecord}) {
            if (std::any_of(converted.begin(), converted.end(), [&](const auto& f) { return f.errorCase() == wanted; }))
                return CompanionTransportFailure(wanted);
        }
        // Reached when no item has a failure from the list above. The longest pause is kept, so
        // items asking for 3 and 10 seconds give 10.
        std::optional<double> longest;
        for (const CompanionTransportFailure& f : converted)
            if (f.errorCase() == Case::retryAfter && (!longest || f.retryAfterSeconds() > *longest))
                longest = f.retryAfterSeconds();
        if (longest)
            return CompanionTransportFailure::retryAfter(*longest);
        return CompanionTransportFailure(Case::temporarilyUnavailable);
    }
    return byCode(error.code);
}

bool losesZone(const CompanionCloudErrorInfo& error)
{
    return mentionsCode(error, {Code::zoneNotFound, Code::userDeletedZone});
}

std::exception_ptr mapError(const std::exception_ptr& error, const ServiceErrorReader& serviceError)
{
    if (isCancellation(error) || holds<CompanionTransportFailure>(error) || holds<CompanionPairingFailure>(error))
        return error;
    if (const std::optional<CompanionCloudErrorInfo> info = serviceError(error))
        return std::make_exception_ptr(failure(*info));
    return std::make_exception_ptr(CompanionTransportFailure(Case::temporarilyUnavailable));
}

}  // namespace pellora::CompanionCloudErrorMapping
