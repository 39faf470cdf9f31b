#include "platform/cloud/CloudError.h"

namespace pellora {

CloudError::CloudError(Code code, QString message, std::optional<double> retryAfterSeconds,
                       std::vector<CloudItemError> partialErrors)
    : code_(code), message_(std::move(message)), retryAfterSeconds_(retryAfterSeconds),
      partialErrors_(std::move(partialErrors))
{}

const CloudError* CloudError::partialError(const CloudRecordID& recordID) const
{
    for (const auto& item : partialErrors_) {
        if (item.recordID == recordID)
            return &item.error;
    }
    return nullptr;
}

bool CloudError::containsCode(Code code) const
{
    if (code_ == code)
        return true;
    for (const auto& item : partialErrors_) {
        if (item.error.containsCode(code))
            return true;
    }
    return false;
}

QString CloudError::codeName(Code code)
{
    switch (code) {
    case Code::internalError: return QStringLiteral("internalError");
    case Code::partialFailure: return QStringLiteral("partialFailure");
    case Code::networkUnavailable: return QStringLiteral("networkUnavailable");
    case Code::networkFailure: return QStringLiteral("networkFailure");
    case Code::badContainer: return QStringLiteral("badContainer");
    case Code::serviceUnavailable: return QStringLiteral("serviceUnavailable");
    case Code::requestRateLimited: return QStringLiteral("requestRateLimited");
    case Code::notAuthenticated: return QStringLiteral("notAuthenticated");
    case Code::permissionFailure: return QStringLiteral("permissionFailure");
    case Code::unknownItem: return QStringLiteral("unknownItem");
    case Code::invalidArguments: return QStringLiteral("invalidArguments");
    case Code::serverRecordChanged: return QStringLiteral("serverRecordChanged");
    case Code::serverRejectedRequest: return QStringLiteral("serverRejectedRequest");
    case Code::constraintViolation: return QStringLiteral("constraintViolation");
    case Code::operationCancelled: return QStringLiteral("operationCancelled");
    case Code::changeTokenExpired: return QStringLiteral("changeTokenExpired");
    case Code::batchRequestFailed: return QStringLiteral("batchRequestFailed");
    case Code::zoneBusy: return QStringLiteral("zoneBusy");
    case Code::quotaExceeded: return QStringLiteral("quotaExceeded");
    case Code::zoneNotFound: return QStringLiteral("zoneNotFound");
    case Code::limitExceeded: return QStringLiteral("limitExceeded");
    case Code::userDeletedZone: return QStringLiteral("userDeletedZone");
    case Code::accountTemporarilyUnavailable: return QStringLiteral("accountTemporarilyUnavailable");
    }
    return QStringLiteral("code%1").arg(static_cast<int>(code));
}

QString CloudError::debugDescription() const
{
    QString text = QStringLiteral("CloudError.%1 (%2)").arg(caseName()).arg(rawCode());
    if (!message_.isEmpty())
        text += QStringLiteral(": ") + message_;
    if (retryAfterSeconds_)
        text += QStringLiteral(", retry after %1 s").arg(*retryAfterSeconds_);
    if (!partialErrors_.empty())
        text += QStringLiteral(", %1 per-item errors").arg(partialErrors_.size());
    return text;
}

}  // namespace pellora
