/*
 * Writes a pairing approval as a JSON object and reads it back, requiring all three keys and
 * filling the struct by position in the order of its fields.
 */
#include "PelloraKit/CompanionRecords/CompanionPairingApproval.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionPairingApproval::toJson() const
{
    return JsonObjectBuilder()
        .set("macID", macID)
        .set("ownerGeneration", ownerGeneration)
        .set("operationID", operationID)
        .build();
}

CompanionPairingApproval CompanionPairingApproval::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("macID"), in.required<qint64>("ownerGeneration"), in.required<QUuid>("operationID")};
}

}  // namespace pellora
