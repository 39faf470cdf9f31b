#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionAccountEpoch.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionAccountObserver.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudBackend.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "platform/cloud/CloudRecord.h"
#include "platform/cloud/CloudZoneID.h"
#include "platform/foundation/Clock.h"

#include <exception>
#include <memory>

namespace pellora {

class CloudContainer;
class CloudSyncAccess;

// The share-intake transport on the user's private cloud database, for one account scope and,
// optionally, one paired device (which names the zone and is the only phone whose intakes count).
//
// Every operation first calls the access gate (its error reaches the caller unchanged; the access
// it returns is held until the operation ends), then proves the account around each cloud call: the
// account is available and its user is the expected scope, else accountUnavailable (another user
// also invalidates the epoch). Each cloud call runs under the account epoch, which the account
// observer invalidates on an account change, so calls in flight end and later ones fail without
// reaching the service. Everything else thrown has passed transportFailure: a
// ShareCompanionTransportFailure or CancellationError. A tokenExpired failure makes the next
// operation create the zone again.
//
// Used from the main thread; operations interleave at their awaits. The backend and the epoch are
// shared with the calls they run, so a call cut short by the epoch may finish after the client is
// gone; the container (through the live backend) and the clock must outlive them.
class ShareCompanionCloudClient final : public ShareCompanionTransport {
public:
    using AccessGate = std::function<std::shared_ptr<CloudSyncAccess>()>;

    static constexpr int retirementAttempts = 3;  // writes of one retirement on identityConflict

    ShareCompanionCloudClient(std::shared_ptr<ShareCompanionCloudBackend> backend,
                              std::shared_ptr<ShareCompanionAccountEpoch> accountEpoch,
                              std::unique_ptr<ShareCompanionAccountObserver> accountObserver, AccessGate accessGate,
                              QString expectedScope, std::optional<QUuid> clientDeviceID, const Clock& clock);

    // A client of its own (backend, epoch, observer on the container's account changes) with a gate
    // that never holds an access. `clock` decides an intake's 7 days.
    static std::unique_ptr<ShareCompanionCloudClient> live(CloudContainer& container, QString expectedScope,
                                                           std::optional<QUuid> clientDeviceID, const Clock& clock);

    const QString& expectedScope() const { return expectedScope_; }
    const std::optional<QUuid>& clientDeviceID() const { return clientDeviceID_; }
    const CloudZoneID& activeZoneID() const { return activeZoneID_; }
    ShareCompanionAccountEpoch& accountEpoch() const { return *accountEpoch_; }
    // True once this client created its zone; cleared by every tokenExpired.
    bool zoneReady() const { return zoneReady_; }

    QCoro::Task<QString> accountScope(std::stop_token stop) override;
    // Asks `authorization` before the fetch, after it, just before the write is handed over (with the
    // 7-day test) and after the write. A write reported failed is decided again from a fresh fetch,
    // so one that landed, or an equal intake or terminal stored meanwhile, still answers.
    QCoro::Task<ShareCompanionSubmission> submit(ShareCompanionIntake intake, Authorization authorization,
                                                 std::stop_token stop) override;
    // invalidRecord for a record that fails its reader (one bad record fails the page) and, for a
    // device's client, for an intake of another device.
    QCoro::Task<ShareCompanionChangePage> fetchChanges(std::optional<QByteArray> since, std::stop_token stop) override;
    // Rewritten from a fresh fetch on its write's identityConflict, 3 writes in all.
    QCoro::Task<void> retire(ShareCompanionTerminal terminal, std::stop_token stop) override;
    QCoro::Task<void> publishCapability(ShareCompanionCapability capability, std::stop_token stop) override;
    QCoro::Task<std::optional<ShareCompanionCapability>> capability(QUuid macID, std::stop_token stop) override;

    // The steps the operations are made of; their errors are not yet mapped.
    // The account check, then the zone created once.
    QCoro::Task<void> ensureZone(std::stop_token stop);
    // The records of these names in the zone that exist, in the order of the names.
    QCoro::Task<std::vector<CloudRecord>> records(QStringList names, std::stop_token stop);
    // Saves the records in one atomic write after the account check and `authorization`, which is
    // asked again, with the epoch's lock held, just before the write is handed over, and once more
    // after it (false then: notAuthorized, the records stay saved). The write's own failure is mapped.
    QCoro::Task<std::vector<CloudRecord>> modify(std::vector<CloudRecord> records, Authorization authorization,
                                                 std::stop_token stop);

    // The one conversion of what the operations throw: cancellation (ours, or the service's
    // operationCancelled) → CancellationError; a transport failure unchanged; an intake's payload
    // error → invalidRecord; a service error by its per-record errors (accountUnavailable,
    // identityConflict, tokenExpired, quotaExceeded, invalidRecord in that order, else the largest
    // retry-after among them) or its own code; anything else → temporarilyUnavailable.
    static std::exception_ptr transportFailure(const std::exception_ptr& error);

    // --- Records and zone (pure; failures are ShareCompanionTransportFailure unless said) ---

    static constexpr char intakeRecordType[] = "ShareCompanionIntakeV1";
    static constexpr char terminalRecordType[] = "ShareCompanionTerminalV1";
    static constexpr char capabilityRecordType[] = "ShareCompanionCapabilityV1";
    static constexpr char intakePrefix[] = "intake-";
    static constexpr char terminalPrefix[] = "terminal-";
    static constexpr char capabilityPrefix[] = "capability-";
    static constexpr qint64 schemaVersion = 1;

    // "PelloraCompanionIntakeV2", or "PelloraCompanionIntakeV2-" and the device's upper-case UUID.
    static CloudZoneID zoneID(const std::optional<QUuid>& clientDeviceID);
    // The prefix and an upper-case UUID, nothing else (a lower-case UUID is invalid).
    static QString validatedRecordName(const QString& name, const QString& prefix);
    // A new intake record of the canonical payload; the payload's ShareCompanionIntakeError passes.
    static CloudRecord intakeRecord(const ShareCompanionIntake& intake, const CloudZoneID& zone);
    // invalidRecord for an invalid terminal.
    static CloudRecord terminalRecord(const ShareCompanionTerminal& terminal, const CloudZoneID& zone);
    // `record` (the stored one, or a new "capability-" record) with the capability's fields.
    static CloudRecord capabilityRecord(const ShareCompanionCapability& capability, CloudRecord record);
    // invalidRecord for any defect; a reason outside the five reads as superseded.
    static ShareCompanionTerminal terminal(const CloudRecord& record);
    // Absent for a record of another schema; invalidRecord for any other defect.
    static std::optional<ShareCompanionCapability> capability(const CloudRecord& record);
    // What the records stored under the intake's two names decide: retired by a terminal of its
    // digest, accepted by a live record of its very payload, identityConflict for anything else
    // stored, absent when nothing is.
    static std::optional<ShareCompanionSubmission> submission(const std::vector<CloudRecord>& records,
                                                              const ShareCompanionIntake& intake);
    // The changed records of one feed page as a page (no token, moreComing false): records of
    // another zone or that fail their reader fail it, records of other types are skipped, intake
    // and capability records of another schema and intake tombstones count as deleted.
    static ShareCompanionChangePage changePage(const std::vector<CloudRecord>& records, const QString& expectedScope,
                                               const CloudZoneID& zone);
    // The intake's tombstone (the stored record when there is one), then the terminal record unless
    // one is stored. identityConflict for a stored intake or terminal of another digest.
    static std::vector<CloudRecord> retirementRecords(const ShareCompanionTerminal& terminal,
                                                      const std::vector<CloudRecord>& existing,
                                                      const CloudZoneID& zone);

private:
    // The account check after the gate was asked.
    QCoro::Task<QString> checkAccount(std::stop_token stop);
    // The account check with the gate asked first, as the nested steps run it.
    QCoro::Task<QString> gatedAccountCheck(std::stop_token stop);
    // What a public operation throws: mapped, and the zone to create again after tokenExpired.
    std::exception_ptr failureOf(const std::exception_ptr& error);
    bool isExpired(const ShareCompanionIntake& intake) const;

    QCoro::Task<ShareCompanionSubmission> submitting(ShareCompanionIntake intake, Authorization authorization,
                                                     std::stop_token stop);
    QCoro::Task<ShareCompanionChangePage> fetchingChanges(std::optional<QByteArray> since, std::stop_token stop);
    QCoro::Task<void> retiring(ShareCompanionTerminal terminal, std::stop_token stop);
    QCoro::Task<void> publishing(ShareCompanionCapability capability, std::stop_token stop);
    QCoro::Task<std::optional<ShareCompanionCapability>> reading(QUuid macID, std::stop_token stop);

    template <typename T>
    QCoro::Task<T> guarded(QCoro::Task<T> task);

    std::shared_ptr<ShareCompanionCloudBackend> backend_;
    std::shared_ptr<ShareCompanionAccountEpoch> accountEpoch_;
    std::unique_ptr<ShareCompanionAccountObserver> accountObserver_;
    AccessGate accessGate_;
    QString expectedScope_;
    bool zoneReady_ = false;
    CloudZoneID activeZoneID_;
    std::optional<QUuid> clientDeviceID_;
    const Clock* clock_;
};

}  // namespace pellora
