#include "PelloraKit/CompanionRecords/CompanionCloudErrorMapping.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"

#include <algorithm>

namespace pellora::CompanionCloudErrorMapping {

namespace {

using Kind = CompanionTransportFailure::Kind;

bool mentionsCode(const CompanionCloudErrorInfo& error, std::initializer_list<qint64> codes)
{
    if (std::find(codes.begin(), codes.end(), error.code) != codes.end())
        return true;
    return std::any_of(error.itemErrors.begin(), error.itemErrors.end(),
                       [&](const CompanionCloudErrorInfo& item) { return mentionsCode(item, codes); });
}

CompanionTransportFailure byCode(qint64 code)
{
    switch (code) {
    case Code::notAuthenticated:
    case Code::permissionFailure:
    case Code::accountTemporarilyUnavailable: return CompanionTransportFailure(Kind::accountUnavailable);
    case Code::invalidArguments:
    case Code::serverRejectedRequest:
    case Code::constraintViolation: return CompanionTransportFailure(Kind::invalidRecord);
    case Code::changeTokenExpired:
    case Code::zoneNotFound:
    case Code::userDeletedZone: return CompanionTransportFailure(Kind::tokenExpired);
    case Code::quotaExceeded: return CompanionTransportFailure(Kind::quotaExceeded);
    default: return CompanionTransportFailure(Kind::temporarilyUnavailable);
    }
}

}  // namespace

CompanionTransportFailure failure(const CompanionCloudErrorInfo& error)
{
    if (mentionsCode(error, {Code::serverRecordChanged}))
        return CompanionTransportFailure(Kind::conflict);
    if (error.retryAfterSeconds)
        return CompanionTransportFailure::retryAfter(*error.retryAfterSeconds);
    if (!error.itemErrors.empty()) {
        std::vector<CompanionTransportFailure> converted;
        for (const CompanionCloudErrorInfo& item : error.itemErrors)
            converted.push_back(failure(item));
        for (const Kind kind :
             {Kind::conflict, Kind::accountUnavailable, Kind::quotaExceeded, Kind::tokenExpired, Kind::invalidRecord}) {
            if (std::any_of(converted.begin(), converted.end(), [&](const auto& f) { return f.kind() == kind; }))
                return CompanionTransportFailure(kind);
        }
        std::optional<double> longest;
        for (const CompanionTransportFailure& f : converted)
            if (f.kind() == Kind::retryAfter && (!longest || f.retryAfterSeconds() > *longest))
                longest = f.retryAfterSeconds();
        if (longest)
            return CompanionTransportFailure::retryAfter(*longest);
        return CompanionTransportFailure(Kind::temporarilyUnavailable);
    }
    return byCode(error.code);
}

bool losesZone(const CompanionCloudErrorInfo& error)
{
    return mentionsCode(error, {Code::zoneNotFound, Code::userDeletedZone});
}

std::exception_ptr mapError(const std::exception_ptr& error, const ServiceErrorReader& serviceError)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return error;
    } catch (const CompanionTransportFailure&) {
        return error;
    } catch (const CompanionPairingFailure&) {
        return error;
    } catch (...) {}
    if (const std::optional<CompanionCloudErrorInfo> info = serviceError(error))
        return std::make_exception_ptr(failure(*info));
    return std::make_exception_ptr(CompanionTransportFailure(Kind::temporarilyUnavailable));
}

}  // namespace pellora::CompanionCloudErrorMapping
