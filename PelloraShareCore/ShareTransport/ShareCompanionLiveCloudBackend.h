#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionCloudBackend.h"
#include "platform/cloud/CloudCallOptions.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudModifyResult.h"
#include "platform/cloud/CloudZoneChanges.h"
#include "platform/cloud/CloudZoneID.h"

#include <chrono>
#include <exception>

namespace pellora {

class CloudContainer;

// The backend on the process's cloud container and one share-intake zone. Every call is bounded at
// 15 s (the service's request and resource limits of 8 s and 15 s, as one deadline) and keeps no
// state between calls, so any number may run at once. The container must outlive the backend and
// every call it started. Used from the container's thread.
class ShareCompanionLiveCloudBackend final : public ShareCompanionCloudBackend {
public:
    static constexpr std::chrono::milliseconds callTimeout{15000};
    static constexpr int pageLimit = 100;

    ShareCompanionLiveCloudBackend(CloudContainer& container, CloudZoneID zoneID);

    const CloudZoneID& zoneID() const { return zoneID_; }

    QCoro::Task<CloudAccountStatus> accountStatus(std::stop_token stop) override;
    QCoro::Task<QString> userRecordName(std::stop_token stop) override;
    QCoro::Task<void> createZone(std::stop_token stop) override;
    QCoro::Task<std::map<CloudRecordID, CloudRecordResult>> records(std::vector<CloudRecordID> ids,
                                                                    std::stop_token stop) override;
    QCoro::Task<ShareCompanionCloudChanges> zoneChanges(std::optional<CloudServerChangeToken> since,
                                                        std::stop_token stop) override;
    QCoro::Task<std::vector<CloudRecord>> modifyRecords(std::vector<CloudRecord> records,
                                                        std::stop_token stop) override;

    // The rules by which the calls judge what the service answered, pure:
    // a zone save must answer the zone asked for, else invalidRecord;
    static void checkSavedZone(const CloudZoneID& requested, const CloudZoneID& answered);
    // a fetch needs an entry for every id asked for, else invalidRecord;
    static std::map<CloudRecordID, CloudRecordResult> fetchedRecords(const std::vector<CloudRecordID>& requested,
                                                                     const std::vector<CloudRecordResult>& answered);
    // a feed page must be of the zone asked for (else invalidRecord), and its first failed record
    // fails it with that record's error;
    static ShareCompanionCloudChanges changesPage(const CloudZoneID& requested, const CloudZoneChanges& changes);
    // a write answers every record sent, else invalidRecord ...
    static std::vector<CloudRecord> savedRecords(const std::vector<CloudRecordID>& sent,
                                                 const CloudModifyResult& result);
    // ... and a failed one whose records include one the server changed meanwhile is
    // identityConflict, whatever else failed; any other failure passes unchanged.
    static std::exception_ptr modificationFailure(const std::exception_ptr& error);

private:
    CloudContainer* container_;
    CloudDatabase database_;
    CloudZoneID zoneID_;
};

}  // namespace pellora
