/*
 * Keeps three separate scripts: faults for whole calls, faults per record and hooks. The scripting
 * methods append at the back and the take methods remove the oldest match, so each entry serves
 * once.
 */
#include "platform/cloud/CloudFaultInjector.h"

namespace pellora {

namespace {
// The wildcard works on the scripted side only: an actual operation of any does not match a script
// for saveZone.
bool matches(CloudOperation scripted, CloudOperation actual)
{
    return scripted == CloudOperation::any || scripted == actual;
}
}  // namespace

void CloudFaultInjector::failNextCall(CloudError error, CloudOperation operation, Timing timing)
{
    callFaults_.push_back({CallFault::Kind::error, operation, std::move(error), timing});
}

void CloudFaultInjector::neverAnswerNextCall(CloudOperation operation)
{
    // There is no error to report, so the error stays empty.
    callFaults_.push_back({CallFault::Kind::neverAnswer, operation, std::nullopt, Timing::instead});
}

void CloudFaultInjector::failRecord(const CloudRecordID& recordID, CloudError error)
{
    recordFaults_[recordID].push_back(std::move(error));
}

void CloudFaultInjector::beforeNextCall(CloudOperation operation, Hook hook)
{
    hooks_.emplace_back(operation, std::move(hook));
}

void CloudFaultInjector::clear()
{
    callFaults_.clear();
    recordFaults_.clear();
    hooks_.clear();
}

std::optional<CloudFaultInjector::CallFault> CloudFaultInjector::takeCallFault(CloudOperation operation)
{
    // Entries for other operations are passed over and keep their place. With fetchZone and then
    // any queued, a saveZone call takes the second and leaves the first.
    for (auto it = callFaults_.begin(); it != callFaults_.end(); ++it) {
        if (matches(it->operation, operation)) {
            // Moved out first, because erase destroys the element.
            CallFault fault = std::move(*it);
            callFaults_.erase(it);
            return fault;
        }
    }
    return std::nullopt;
}

std::optional<CloudError> CloudFaultInjector::takeRecordFault(const CloudRecordID& recordID)
{
    auto found = recordFaults_.find(recordID);
    if (found == recordFaults_.end())
        return std::nullopt;
    // The queue is never empty here: failRecord creates it with an entry, and the erase below
    // removes it with its last one.
    CloudError error = std::move(found->second.front());
    found->second.pop_front();
    // Without this, hasRecordFaults would stay true after the last fault was used.
    if (found->second.empty())
        recordFaults_.erase(found);
    return error;
}

CloudFaultInjector::Hook CloudFaultInjector::takeHook(CloudOperation operation)
{
    for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
        if (matches(it->first, operation)) {
            Hook hook = std::move(it->second);
            hooks_.erase(it);
            return hook;
        }
    }
    // An empty function means no hook; it must be tested before it is called, as calling it
    // throws.
    return {};
}

}  // namespace pellora
