#pragma once

#include "PelloraMac/Worker/CompanionWorkerStage.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <QUuid>
#include <array>
#include <exception>
#include <optional>

namespace pellora {

// Why one request failed on this Mac, kept so that the menu can say so beside the request.
struct CompanionFailureRecord {
    // Stored by raw text (the case name); a text outside the nine does not decode.
    enum class Reason {
        invalidOutput,
        generationFailed,
        modelUnavailable,
        emptyInput,
        busy,
        cloudAccount,
        cloudQuota,
        cloudSave,
        unknown,
    };

    QUuid requestID;
    Reason reason = Reason::unknown;
    QString modelName;  // the display name of the model the run started with
    Date occurredAt;
    std::optional<QUuid> clientDeviceID;  // the phone that sent the request

    // "mac.companion.failure." followed by the raw text.
    static QString localizationKey(Reason reason);
    // The first rule that holds: the transport's accountUnavailable → cloudAccount, quotaExceeded →
    // cloudQuota; any error at `upload` → cloudSave; an engine failure → its own case; else unknown.
    static Reason reasonFor(const std::exception_ptr& error, CompanionWorkerStage stage);

    // Exactly the five keys, "clientDeviceID" left out when absent.
    JsonValue toJson() const;
    static CompanionFailureRecord fromJson(const JsonReader& in);

    friend bool operator==(const CompanionFailureRecord&, const CompanionFailureRecord&) = default;
};

constexpr std::array<RawName<CompanionFailureRecord::Reason>, 9> rawNames(CompanionFailureRecord::Reason)
{
    using Reason = CompanionFailureRecord::Reason;
    return {{{Reason::invalidOutput, "invalidOutput"},
             {Reason::generationFailed, "generationFailed"},
             {Reason::modelUnavailable, "modelUnavailable"},
             {Reason::emptyInput, "emptyInput"},
             {Reason::busy, "busy"},
             {Reason::cloudAccount, "cloudAccount"},
             {Reason::cloudQuota, "cloudQuota"},
             {Reason::cloudSave, "cloudSave"},
             {Reason::unknown, "unknown"}}};
}

}  // namespace pellora
