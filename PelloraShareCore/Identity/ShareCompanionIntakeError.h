#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

class ShareCompanionIntakeError final : public Error {
public:
    enum class Case { invalidPayload, payloadTooLarge };

    explicit ShareCompanionIntakeError(Case value) : case_(value) {}
    Case value() const { return case_; }

    QString typeName() const override { return QStringLiteral("ShareCompanionIntakeError"); }
    QString caseName() const override
    {
        return case_ == Case::invalidPayload ? QStringLiteral("invalidPayload") : QStringLiteral("payloadTooLarge");
    }

    friend bool operator==(const ShareCompanionIntakeError& a, const ShareCompanionIntakeError& b)
    {
        return a.case_ == b.case_;
    }
    friend bool operator==(const ShareCompanionIntakeError& a, Case b) { return a.case_ == b; }

private:
    Case case_;
};

}  // namespace pellora
