#pragma once

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "platform/cloud/CloudErrorCode.h"

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace pellora {

// What the companion transport reads of a cloud service error: its code, the pause it asks for,
// and the errors of single records in a batch.
struct CompanionCloudErrorInfo {
    CloudErrorCode code{};
    std::optional<double> retryAfterSeconds;
    std::vector<CompanionCloudErrorInfo> itemErrors;
};

// The companion transport's conversion of service errors into what it throws.
namespace CompanionCloudErrorMapping {

CompanionTransportFailure failure(const CompanionCloudErrorInfo& error);
// Zone not found or deleted by the user, here or in any item: the zone must be created again.
bool losesZone(const CompanionCloudErrorInfo& error);

// Any caught error: a cancellation and the companion's own transport and pairing failures pass
// unchanged, a service error (recognised by `serviceError`) goes through `failure`, anything else is
// temporarilyUnavailable.
using ServiceErrorReader = std::function<std::optional<CompanionCloudErrorInfo>(const std::exception_ptr&)>;
std::exception_ptr mapError(const std::exception_ptr& error, const ServiceErrorReader& serviceError);

}  // namespace CompanionCloudErrorMapping

}  // namespace pellora
