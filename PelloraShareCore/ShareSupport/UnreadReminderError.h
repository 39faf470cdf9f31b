#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Failures of the unread reminder's store and planning; no user-visible text (callers word them).
class UnreadReminderError final : public Error {
public:
    enum class Case {
        appGroupUnavailable,  // no directory given and no app-group container
        invalidSettings,      // a stored or supplied hour or minute out of range
        lockUnavailable,      // the lock file cannot be opened or locked (other than contention)
        lockTimeout,          // the lock stayed held elsewhere for the whole wait
    };
    friend constexpr std::array<RawName<Case>, 4> rawNames(Case)
    {
        return {{{Case::appGroupUnavailable, "appGroupUnavailable"},
                 {Case::invalidSettings, "invalidSettings"},
                 {Case::lockUnavailable, "lockUnavailable"},
                 {Case::lockTimeout, "lockTimeout"}}};
    }

    explicit UnreadReminderError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    QString typeName() const override { return QStringLiteral("UnreadReminderError"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const UnreadReminderError& a, const UnreadReminderError& b) { return a.case_ == b.case_; }
    friend bool operator==(const UnreadReminderError& a, Case b) { return a.case_ == b; }

private:
    Case case_;
};

}  // namespace pellora
