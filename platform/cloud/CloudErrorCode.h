/*
 * Fixes the number of each named service error and pairs it with its text in a table. CloudError
 * stores the enum value, gives the number back by a cast, and falls back to the number when the
 * name lookup finds no text.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// The codes of the cloud record service, with the numbers callers test for. Declared once, for the
// service's errors (CloudError) and for every reader of them (CompanionCloudErrorMapping); a number
// without a case here is still a value of the type, without a name.
enum class CloudErrorCode : int {
    // The numbers are written out because callers test for them, so a new case must not shift the
    // others. The gaps, such as 8, 13 and 24, are values without a name.
    internalError = 1,
    // The outer error of a failed batch; the causes are in its per-item errors.
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    badContainer = 5,
    serviceUnavailable = 6,
    requestRateLimited = 7,
    notAuthenticated = 9,
    permissionFailure = 10,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    serverRejectedRequest = 15,
    constraintViolation = 19,
    operationCancelled = 20,
    changeTokenExpired = 21,
    // Marks a record that had no fault of its own but was in a batch that failed because of
    // another.
    batchRequestFailed = 22,
    zoneBusy = 23,
    quotaExceeded = 25,
    zoneNotFound = 26,
    limitExceeded = 27,
    // Kept apart from zoneNotFound so that a caller can tell a deletion by the user from a zone
    // that is simply absent.
    userDeletedZone = 28,
    accountTemporarilyUnavailable = 36,
};

// The argument's value is not used; its type selects this overload among the tables of other
// enums. A new case needs an entry here and a larger array size: without the entry it has no name,
// and a 24th entry does not compile while the size is 23.
constexpr std::array<RawName<CloudErrorCode>, 23> rawNames(CloudErrorCode)
{
    return {{{CloudErrorCode::internalError, "internalError"},
             {CloudErrorCode::partialFailure, "partialFailure"},
             {CloudErrorCode::networkUnavailable, "networkUnavailable"},
             {CloudErrorCode::networkFailure, "networkFailure"},
             {CloudErrorCode::badContainer, "badContainer"},
             {CloudErrorCode::serviceUnavailable, "serviceUnavailable"},
             {CloudErrorCode::requestRateLimited, "requestRateLimited"},
             {CloudErrorCode::notAuthenticated, "notAuthenticated"},
             {CloudErrorCode::permissionFailure, "permissionFailure"},
             {CloudErrorCode::unknownItem, "unknownItem"},
             {CloudErrorCode::invalidArguments, "invalidArguments"},
             {CloudErrorCode::serverRecordChanged, "serverRecordChanged"},
             {CloudErrorCode::serverRejectedRequest, "serverRejectedRequest"},
             {CloudErrorCode::constraintViolation, "constraintViolation"},
             {CloudErrorCode::operationCancelled, "operationCancelled"},
             {CloudErrorCode::changeTokenExpired, "changeTokenExpired"},
             {CloudErrorCode::batchRequestFailed, "batchRequestFailed"},
             {CloudErrorCode::zoneBusy, "zoneBusy"},
             {CloudErrorCode::quotaExceeded, "quotaExceeded"},
             {CloudErrorCode::zoneNotFound, "zoneNotFound"},
             {CloudErrorCode::limitExceeded, "limitExceeded"},
             {CloudErrorCode::userDeletedZone, "userDeletedZone"},
             {CloudErrorCode::accountTemporarilyUnavailable, "accountTemporarilyUnavailable"}}};
}

}  // namespace pellora
