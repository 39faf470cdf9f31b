#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class UnreadReminderErrorCase {
    appGroupUnavailable,  // no directory given and no app-group container
    invalidSettings,      // a stored or supplied hour or minute out of range
    lockUnavailable,      // the lock file cannot be opened or locked (other than contention)
    lockTimeout,          // the lock stayed held elsewhere for the whole wait
};
constexpr std::array<RawName<UnreadReminderErrorCase>, 4> rawNames(UnreadReminderErrorCase)
{
    using Case = UnreadReminderErrorCase;
    return {{{Case::appGroupUnavailable, "appGroupUnavailable"},
             {Case::invalidSettings, "invalidSettings"},
             {Case::lockUnavailable, "lockUnavailable"},
             {Case::lockTimeout, "lockTimeout"}}};
}

// Failures of the unread reminder's store and planning; no user-visible text (callers word them).
class UnreadReminderError final : public CaseError<UnreadReminderErrorCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("UnreadReminderError"); }
};

}  // namespace pellora
