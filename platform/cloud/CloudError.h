#pragma once

#include "platform/cloud/CloudRecordID.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <vector>

namespace pellora {

struct CloudItemError;

// An error of the cloud record service. Codes keep the numbers callers test for.
class CloudError : public Error {
public:
    enum class Code : int {
        internalError = 1,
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
        batchRequestFailed = 22,
        zoneBusy = 23,
        quotaExceeded = 25,
        zoneNotFound = 26,
        limitExceeded = 27,
        userDeletedZone = 28,
        accountTemporarilyUnavailable = 36,
    };

    explicit CloudError(Code code, QString message = {}, std::optional<double> retryAfterSeconds = {},
                        std::vector<CloudItemError> partialErrors = {});

    Code code() const { return code_; }
    int rawCode() const { return static_cast<int>(code_); }
    const QString& message() const { return message_; }
    // The server's hint how long to wait before trying again, when it gave one.
    std::optional<double> retryAfterSeconds() const { return retryAfterSeconds_; }
    // Per-record errors of a partial failure, in the order of the request.
    const std::vector<CloudItemError>& partialErrors() const { return partialErrors_; }
    const CloudError* partialError(const CloudRecordID& recordID) const;
    // True when this error or any per-item error below it, at any depth, has the code.
    bool containsCode(Code code) const;

    static QString codeName(Code code);

    QString typeName() const override { return QStringLiteral("CloudError"); }
    QString caseName() const override { return codeName(code_); }
    QString debugDescription() const override;

private:
    Code code_;
    QString message_;
    std::optional<double> retryAfterSeconds_;
    std::vector<CloudItemError> partialErrors_;
};

struct CloudItemError {
    CloudRecordID recordID;
    CloudError error;
};

}  // namespace pellora
