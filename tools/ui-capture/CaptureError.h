#pragma once

#include "platform/foundation/Error.h"

#include <QString>

namespace pellora::capture {

// A capture that cannot go on: a child that did not start or answer in time, a control not found,
// a run file that does not describe a run. The message says which, for the developer.
class CaptureError final : public Error {
public:
    explicit CaptureError(QString message) : message_(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("CaptureError"); }
    QString caseName() const override { return QStringLiteral("failed"); }
    QString debugDescription() const override { return message_; }

private:
    QString message_;
};

}  // namespace pellora::capture
