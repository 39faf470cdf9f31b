#include "PelloraKit/CompanionStores/CompanionRecordDeletion.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionRecordDeletion::toJson() const
{
    switch (kind) {
    case Kind::job: return JsonEncode::payloadCase("job", JsonEncode::value(id));
    case Kind::head: return JsonEncode::payloadCase("head", JsonEncode::value(id));
    case Kind::result: return JsonEncode::payloadCase("result", JsonEncode::value(id));
    case Kind::control: break;
    }
    JsonValue value = JsonValue::object();
    value["control"] = JsonValue::object();
    return value;
}

CompanionRecordDeletion CompanionRecordDeletion::fromJson(const JsonReader& in)
{
    const JsonCase found = in.decodeCase({"job", "head", "result", "control"});
    const Kind kind = Kind(found.index);
    if (kind == Kind::control)
        return control();
    return {kind, found.payload<QUuid>()};
}

}  // namespace pellora
