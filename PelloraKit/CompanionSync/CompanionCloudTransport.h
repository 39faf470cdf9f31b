#pragma once

#include "PelloraKit/CompanionRecords/CompanionRegisteredClient.h"
#include "PelloraKit/CompanionRecords/CompanionTransport.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudServerChangeToken.h"

#include <QUuid>
#include <exception>
#include <functional>
#include <optional>

namespace pellora {

// The companion zone in the account's private cloud database, for one account scope and, in a
// phone's session, that phone's records (named under its "client-" prefix; see CompanionCloudCodec).
//
// Every call proves before and after its work that the signed-in account still has the expected
// scope (a call that overlaps an account switch fails with accountUnavailable even when its write
// landed) and creates the zone on first use. What the transport operations throw has passed
// mapError: a CompanionTransportFailure, CancellationError (the caller's stop token; never a service
// code), or a CompanionPairingFailure from a save's check. A call the service never answers ends at
// the container's deadline as temporarilyUnavailable.
//
// Used from the container's (the main) thread; calls interleave at their awaits. The container must
// outlive the transport, and the transport its calls.
class CompanionCloudTransport final : public CompanionTransport {
public:
    static constexpr int pageSize = 100;
    static constexpr qsizetype maximumSaveCount = 100;

    CompanionCloudTransport(CloudContainer& container, QString expectedScope, std::optional<QUuid> clientDeviceID);

    // The signed-in account's scope (its user record name), before any transport exists.
    // accountUnavailable unless the account is available; the container's errors pass unconverted.
    static QCoro::Task<QString> currentAccountScope(CloudContainer& container, std::stop_token stop);

    const QString& expectedScope() const { return expectedScope_; }
    const std::optional<QUuid>& clientDeviceID() const { return clientDeviceID_; }
    // True once this transport saved the zone; cleared when the service says the zone is gone.
    bool zoneReady() const { return zoneReady_; }

    QCoro::Task<QString> accountScope(std::stop_token stop) override;
    // The scope check, then the zone saved once. The zone save's error passes unconverted.
    QCoro::Task<void> ensureZone(std::stop_token stop);
    // One request for every key; an empty list makes none, not even the account check.
    QCoro::Task<Records> fetch(QStringList keys, std::stop_token stop) override;
    // At most 100 changes after the token. Records and deletions of other phones are left out. A
    // record the codec refuses fails the whole page, so the caller's token does not pass it.
    QCoro::Task<CompanionTransportPage> fetchChanges(std::optional<QByteArray> since, std::stop_token stop) override;
    QCoro::Task<Records> save(Records records, std::stop_token stop) override;
    // `check` runs after encoding, just before the write: its failure sends nothing.
    QCoro::Task<Records> save(Records records, Check check, std::stop_token stop) override;

    // The phones whose "/control" record selects `macID` under an approval for its current owner
    // generation and names that very phone, sorted by their identifier's text. Reads the whole zone
    // on every call. A control the codec refuses counts as absent (logged by record name); the
    // service's errors pass unconverted.
    QCoro::Task<std::vector<CompanionRegisteredClient>> registeredClients(QUuid macID, std::stop_token stop);

    // The conversion every transport operation applies to what it throws. A top-level zoneNotFound
    // or userDeletedZone also makes the next call save the zone again.
    std::exception_ptr mapError(std::exception_ptr error);

    // The change token that stored bytes stand for; tokenExpired for bytes that are no token (also
    // unreadable ones, which only a fresh feed can replace).
    static CloudServerChangeToken changeToken(const QByteArray& bytes);

private:
    template <typename T>
    QCoro::Task<T> converted(QCoro::Task<T> task);

    QCoro::Task<QString> checkAccount(std::stop_token stop);
    // The records `decode` makes of a call's answer, after the account is checked again. With
    // `onWorker`, the decoding runs on a worker while the check runs here; its error still comes
    // before the check's, as when the two run one after the other.
    QCoro::Task<Records> decodedAndConfirmed(std::function<Records()> decode, bool onWorker, std::stop_token stop);
    QCoro::Task<Records> fetchRecords(QStringList keys, std::stop_token stop);
    QCoro::Task<CompanionTransportPage> fetchPage(std::optional<QByteArray> since, std::stop_token stop);
    QCoro::Task<Records> saveRecords(Records records, Check check, std::stop_token stop);

    CloudContainer* container_;
    CloudDatabase database_;
    QString expectedScope_;
    bool zoneReady_ = false;
    std::optional<QUuid> clientDeviceID_;
};

}  // namespace pellora
