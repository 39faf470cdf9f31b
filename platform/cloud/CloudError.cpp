/*
 * Holds one service error and searches or prints it together with its per-item errors. These are
 * full CloudError values themselves, so an error can form a tree.
 */
#include "platform/cloud/CloudError.h"

namespace pellora {

CloudError::CloudError(Code code, QString message, std::optional<double> retryAfterSeconds)
    : CloudError(code, std::move(message), retryAfterSeconds, {})
{}

CloudError::CloudError(Code code, QString message, std::optional<double> retryAfterSeconds,
                       std::vector<CloudItemError> partialErrors)
    : code_(code), message_(std::move(message)), retryAfterSeconds_(retryAfterSeconds),
      partialErrors_(std::move(partialErrors))
{}

// Looks only at the direct items and returns the first match. The pointer refers into this error
// and is valid no longer than it.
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
        // Recursion covers items that carry items of their own.
        if (item.error.containsCode(code))
            return true;
    }
    return false;
}

QString CloudError::caseName() const
{
    const QString name = toRaw(code_);
    // A number without a name, such as 8, gives "code8".
    return name.isEmpty() ? QStringLiteral("code%1").arg(rawCode()) : name;
}

QString CloudError::debugDescription() const
{
    // Optional parts are appended only when present, for example "CloudError.requestRateLimited
    // (7): slow down, retry after 3 s".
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
