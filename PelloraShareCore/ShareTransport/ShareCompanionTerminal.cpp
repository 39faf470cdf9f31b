/*
 * Checks a terminal's digest and time and converts it to and from JSON, with the same four keys in
 * both directions.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionTerminal.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

#include <cmath>

namespace pellora {

bool ShareCompanionTerminal::isValid() const
{
    // Rejects a NaN or infinite time along with a malformed digest; the cloud record builders and
    // reader call this before relying on a terminal.
    return CompanionText::isLowerHexDigest(digest) && std::isfinite(retiredAt.secondsSinceReferenceDate);
}

JsonValue ShareCompanionTerminal::toJson() const
{
    return JsonObjectBuilder()
        .set("intakeID", intakeID)
        .set("digest", digest)
        .set("reason", reason)
        .set("retiredAt", retiredAt)
        .build();
}

ShareCompanionTerminal ShareCompanionTerminal::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("intakeID"), in.required<QString>("digest"),
            in.required("reason", JsonDecode::raw([](const QString& text) { return fromRaw<Reason>(text); })),
            in.required<Date>("retiredAt")};
}

}  // namespace pellora
