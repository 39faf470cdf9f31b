#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why the phone simulator refused or gave up on a command, beside the errors of the code it drives.
class PhoneSimulatorError final : public Error {
public:
    enum class Case {
        usage,             // the command line or an input file does not make a command
        notInitialized,    // no device context in the state directory: run init first
        notPaired,         // the cached control selects no Mac under an approval
        noRequest,         // the bookmark has no request to act on
        intakeNotAllowed,  // the share settings do not let an intake go out now
        notWritten,        // the command was carried out without changing the zone
        timedOut,          // the awaited state did not come in time
    };
    friend constexpr std::array<RawName<Case>, 7> rawNames(Case)
    {
        return {{{Case::usage, "usage"},
                 {Case::notInitialized, "notInitialized"},
                 {Case::notPaired, "notPaired"},
                 {Case::noRequest, "noRequest"},
                 {Case::intakeNotAllowed, "intakeNotAllowed"},
                 {Case::notWritten, "notWritten"},
                 {Case::timedOut, "timedOut"}}};
    }

    explicit PhoneSimulatorError(Case errorCase, QString detail = {}) : case_(errorCase), detail_(std::move(detail)) {}

    Case errorCase() const { return case_; }
    QString typeName() const override { return QStringLiteral("PhoneSimulatorError"); }
    QString caseName() const override { return toRaw(case_); }
    QString debugDescription() const override;

private:
    Case case_;
    QString detail_;
};

}  // namespace pellora
