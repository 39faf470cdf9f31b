/*
 * Turns a capability into a JSON object and back under the same three keys; an unsupported
 * protocol version is read without complaint, so callers must ask supportsIntake().
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionCapability.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue ShareCompanionCapability::toJson() const
{
    return JsonObjectBuilder()
        .set("macID", macID)
        .set("protocolVersion", protocolVersion)
        .set("publishedAt", publishedAt)
        .build();
}

ShareCompanionCapability ShareCompanionCapability::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("macID"), in.required<qint64>("protocolVersion"), in.required<Date>("publishedAt")};
}

}  // namespace pellora
