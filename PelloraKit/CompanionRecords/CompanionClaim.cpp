/*
 * Stores a claim as a JSON object and restores it, with every key required.
 */
#include "PelloraKit/CompanionRecords/CompanionClaim.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionClaim::toJson() const
{
    return JsonObjectBuilder()
        .set("requestID", requestID)
        .set("attemptID", attemptID)
        .set("ownerGeneration", ownerGeneration)
        .build();
}

CompanionClaim CompanionClaim::fromJson(const JsonReader& in)
{
    // Filled by position: requestID and attemptID have the same type, so their order matters.
    return {in.required<QUuid>("requestID"), in.required<QUuid>("attemptID"), in.required<qint64>("ownerGeneration")};
}

}  // namespace pellora
