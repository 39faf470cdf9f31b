#pragma once

#include "platform/cloud/CloudError.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace pellora {

enum class CloudOperation {
    any,
    accountStatus,
    userRecordID,
    saveZone,
    fetchZone,
    deleteZone,
    fetchRecords,
    fetchZoneChanges,
    modifyRecords,
};

// Scripted faults for tests, shared by a container and its database. Used on the container's
// thread only. Each scripted fault is used once, in the order it was scripted.
class CloudFaultInjector {
public:
    enum class Timing {
        instead,     // the call fails without reaching the store
        afterWrite,  // the call's work lands, then the call reports the error
    };
    struct CallFault {
        enum class Kind { error, neverAnswer } kind = Kind::error;
        CloudOperation operation = CloudOperation::any;
        std::optional<CloudError> error;
        Timing timing = Timing::instead;
    };
    using Hook = std::function<QCoro::Task<void>()>;

    // The next call of the operation (of any operation for `any`) fails with the error.
    void failNextCall(CloudError error, CloudOperation operation = CloudOperation::any,
                      Timing timing = Timing::instead);
    // The next call of the operation never answers: it ends only by its deadline or stop token.
    void neverAnswerNextCall(CloudOperation operation = CloudOperation::any);
    // The next fetch or modify that involves the record gives it this error: a per-record result
    // of a fetch or feed, or the failing item of an atomic batch (which then saves nothing).
    void failRecord(const CloudRecordID& recordID, CloudError error);
    // Runs (and awaits) the hook when the next call of the operation starts, before it reaches the
    // store: a second writer between a caller's fetch and its save.
    void beforeNextCall(CloudOperation operation, Hook hook);
    void clear();

    // Used by the call pipeline.
    std::optional<CallFault> takeCallFault(CloudOperation operation);
    std::optional<CloudError> takeRecordFault(const CloudRecordID& recordID);
    bool hasRecordFaults() const { return !recordFaults_.empty(); }
    Hook takeHook(CloudOperation operation);

private:
    std::deque<CallFault> callFaults_;
    std::map<CloudRecordID, std::deque<CloudError>> recordFaults_;
    std::deque<std::pair<CloudOperation, Hook>> hooks_;
};

}  // namespace pellora
