/*
 * Writes and reads a deletion as an object keyed by the kind's raw name, with the identifier as
 * payload except for control.
 */
#include "PelloraKit/CompanionStores/CompanionRecordDeletion.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionRecordDeletion::toJson() const
{
    if (kind != Kind::control)
        return JsonEncode::payloadCase(rawName(kind), JsonEncode::value(id));
    JsonValue value = JsonValue::object();
    value[std::string(rawName(Kind::control))] = JsonValue::object();
    return value;
}

CompanionRecordDeletion CompanionRecordDeletion::fromJson(const JsonReader& in)
{
    const JsonCase found = in.decodeCase(allRawNames<Kind>);
    // The index follows allRawNames, so allCases must list the kinds in the same order.
    const Kind kind = allCases<Kind>[found.index];
    if (kind == Kind::control)
        return control();
    return {kind, found.payload<QUuid>()};
}

}  // namespace pellora
