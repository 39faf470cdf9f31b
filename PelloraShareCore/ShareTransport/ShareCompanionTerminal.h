#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <QUuid>
#include <array>

namespace pellora {

// The mark that retires one share intake for good. Building or decoding checks nothing; the change
// cache refuses a digest that is not 64 lower-case hex digits or a time that is not finite, and the
// sender a terminal of another intake.
struct ShareCompanionTerminal {
    enum class Reason { completed, cancelled, expired, failed, superseded };

    QUuid intakeID;
    QString digest;  // the intake's payload digest
    Reason reason = Reason::completed;
    Date retiredAt;

    // 64 characters of "0"-"9" and "a"-"f" and a finite retiredAt.
    bool isValid() const;

    // {"intakeID", "digest", "reason", "retiredAt"}; all four required, the reason in its exact raw text.
    JsonValue toJson() const;
    static ShareCompanionTerminal fromJson(const JsonReader& in);

    friend bool operator==(const ShareCompanionTerminal&, const ShareCompanionTerminal&) = default;
};

constexpr std::array<RawName<ShareCompanionTerminal::Reason>, 5> rawNames(ShareCompanionTerminal::Reason)
{
    using Reason = ShareCompanionTerminal::Reason;
    return {{{Reason::completed, "completed"},
             {Reason::cancelled, "cancelled"},
             {Reason::expired, "expired"},
             {Reason::failed, "failed"},
             {Reason::superseded, "superseded"}}};
}

}  // namespace pellora
