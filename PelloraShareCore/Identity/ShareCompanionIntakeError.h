/*
 * Defines the exception that ShareCompanionIntake throws, with its two cases and their text names.
 */
#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class ShareCompanionIntakeErrorCase { invalidPayload, payloadTooLarge };
// The unnamed parameter only selects the overload by type. A new case needs an entry here and a
// larger array size.
constexpr std::array<RawName<ShareCompanionIntakeErrorCase>, 2> rawNames(ShareCompanionIntakeErrorCase)
{
    using Case = ShareCompanionIntakeErrorCase;
    return {{{Case::invalidPayload, "invalidPayload"}, {Case::payloadTooLarge, "payloadTooLarge"}}};
}

class ShareCompanionIntakeError final : public CaseError<ShareCompanionIntakeErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("ShareCompanionIntakeError"); }
};

}  // namespace pellora
