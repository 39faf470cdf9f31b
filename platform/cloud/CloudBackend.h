#pragma once

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudArchiveError.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudModifyResult.h"
#include "platform/cloud/CloudZoneChanges.h"

#include <QFuture>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace pellora {

// The value of a backend call that answers nothing.
struct CloudNoValue {};

// The value of a backend call, or the error it ended with (a CloudError as a rule).
template <typename T>
struct CloudBackendResult {
    std::optional<T> value;
    std::exception_ptr error;
};

// Runs work and keeps what it gives or throws. A stored record that cannot be read is an
// internalError of the call, whichever backend read it.
template <typename T, typename Work>
CloudBackendResult<T> captureBackendResult(Work&& work)
{
    CloudBackendResult<T> result;
    try {
        result.value.emplace(work());
    } catch (const CloudArchiveError&) {
        result.error = std::make_exception_ptr(
            CloudError(CloudError::Code::internalError, QStringLiteral("stored record damaged")));
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

// The bounds of one call, as the container sets them from the caller's deadline and stop token.
// The container stops waiting at the same moments whatever the backend does; a backend that can
// end its work early (a networked one, by cancelling the statement on the server) does so too.
struct CloudBackendCall {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::stop_token stop;

    bool stopped() const { return stop.stop_requested(); }
    bool pastDeadline() const { return std::chrono::steady_clock::now() >= deadline; }
};

// Where a container's private database lives. Every call answers through a future that may finish
// on any thread; the container bounds it with the caller's deadline and stop token. The embedded
// backend is SqliteCloudBackend; a networked one implements the same calls.
class CloudBackend {
public:
    virtual ~CloudBackend() = default;

    virtual QFuture<CloudBackendResult<CloudAccount>> account(const CloudBackendCall& call) = 0;
    // Calls onChange on the calling thread's event loop each time the signed-in account changes.
    // The watch lasts as long as the returned object.
    virtual std::unique_ptr<QObject> watchAccount(std::function<void()> onChange,
                                                  std::chrono::milliseconds pollInterval)
        = 0;

    virtual QFuture<CloudBackendResult<CloudZoneID>> saveZone(const CloudZoneID& zone, const CloudBackendCall& call)
        = 0;
    virtual QFuture<CloudBackendResult<CloudZoneID>> fetchZone(const CloudZoneID& zone, const CloudBackendCall& call)
        = 0;
    virtual QFuture<CloudBackendResult<CloudNoValue>> deleteZone(const CloudZoneID& zone, bool byUser,
                                                                 const CloudBackendCall& call)
        = 0;
    // A new zone incarnation: records stay, every earlier token of the zone expires.
    virtual QFuture<CloudBackendResult<CloudNoValue>> expireChangeTokens(const CloudZoneID& zone,
                                                                         const CloudBackendCall& call)
        = 0;

    virtual QFuture<CloudBackendResult<std::vector<CloudRecordResult>>> fetchRecords(
        const std::vector<CloudRecordID>& ids, const CloudBackendCall& call)
        = 0;
    virtual QFuture<CloudBackendResult<CloudZoneChanges>> fetchZoneChanges(
        const CloudZoneID& zone, const std::optional<CloudServerChangeToken>& since, int resultsLimit,
        const CloudBackendCall& call)
        = 0;
    // All or nothing.
    virtual QFuture<CloudBackendResult<CloudModifyResult>> modifyRecords(const std::vector<CloudRecord>& saves,
                                                                         const std::vector<CloudRecordID>& deletes,
                                                                         CloudSavePolicy policy,
                                                                         const CloudBackendCall& call)
        = 0;
};

}  // namespace pellora
