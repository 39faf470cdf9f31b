#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

class ShareCompanionIntakeError final : public Error {
public:
    enum class Case { invalidPayload, payloadTooLarge };
    friend constexpr std::array<RawName<Case>, 2> rawNames(Case)
    {
        return {{{Case::invalidPayload, "invalidPayload"}, {Case::payloadTooLarge, "payloadTooLarge"}}};
    }

    explicit ShareCompanionIntakeError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("ShareCompanionIntakeError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const ShareCompanionIntakeError& a, const ShareCompanionIntakeError& b)
    {
        return a.case_ == b.case_;
    }
    friend bool operator==(const ShareCompanionIntakeError& a, Case b) { return a.case_ == b; }

private:
    Case case_;
};

}  // namespace pellora
