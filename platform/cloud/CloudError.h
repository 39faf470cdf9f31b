#pragma once

#include "platform/cloud/CloudErrorCode.h"
#include "platform/cloud/CloudRecordID.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <vector>

namespace pellora {

struct CloudItemError;

// An error of the cloud record service: its code (the case), message, retry hint and per-item errors.
class CloudError : public Error {
public:
    using Code = CloudErrorCode;

    // Two constructors rather than a default argument: a defaulted vector of the item type, still
    // incomplete here, does not compile everywhere.
    explicit CloudError(Code code, QString message = {}, std::optional<double> retryAfterSeconds = {});
    explicit CloudError(Code code, QString message, std::optional<double> retryAfterSeconds,
                        std::vector<CloudItemError> partialErrors);

    Code errorCase() const { return code_; }
    int rawCode() const { return static_cast<int>(code_); }
    const QString& message() const { return message_; }
    // The server's hint how long to wait before trying again, when it gave one.
    std::optional<double> retryAfterSeconds() const { return retryAfterSeconds_; }
    // Per-record errors of a partial failure, in the order of the request.
    const std::vector<CloudItemError>& partialErrors() const { return partialErrors_; }
    const CloudError* partialError(const CloudRecordID& recordID) const;
    // True when this error or any per-item error below it, at any depth, has the code.
    bool containsCode(Code code) const;

    QString typeName() const override { return QStringLiteral("CloudError"); }
    // The code's name; "code<number>" for a code without one.
    QString caseName() const override;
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
