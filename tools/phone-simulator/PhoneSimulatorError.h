#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class PhoneSimulatorErrorCase {
    usage,             // the command line or an input file does not make a command
    notInitialized,    // no device context in the state directory: run init first
    notPaired,         // the cached control selects no Mac under an approval
    noRequest,         // the bookmark has no request to act on
    intakeNotAllowed,  // the share settings do not let an intake go out now
    notWritten,        // the command was carried out without changing the zone
    timedOut,          // the awaited state did not come in time
};
constexpr std::array<RawName<PhoneSimulatorErrorCase>, 7> rawNames(PhoneSimulatorErrorCase)
{
    using Case = PhoneSimulatorErrorCase;
    return {{{Case::usage, "usage"},
             {Case::notInitialized, "notInitialized"},
             {Case::notPaired, "notPaired"},
             {Case::noRequest, "noRequest"},
             {Case::intakeNotAllowed, "intakeNotAllowed"},
             {Case::notWritten, "notWritten"},
             {Case::timedOut, "timedOut"}}};
}

// Why the phone simulator refused or gave up on a command, beside the errors of the code it drives.
class PhoneSimulatorError final : public CaseError<PhoneSimulatorErrorCase, QString> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("PhoneSimulatorError"); }
    // "Type.case", and ": detail" when there is one.
    QString debugDescription() const override
    {
        return detail().isEmpty() ? Error::debugDescription() : describedWithDetail();
    }
};

}  // namespace pellora
