/*
 * Converts the capture's flag set to JSON and back; input it cannot accept reads as the empty set.
 */
#include "PelloraShareCore/SharedItems/SharedCaptureFeatures.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue SharedCaptureFeatures::toJson() const
{
    return JsonObjectBuilder().set("rawValue", rawValue).build();
}

SharedCaptureFeatures SharedCaptureFeatures::fromJson(const JsonReader& in)
{
    const JsonValue* raw = &in.value();
    if (raw->is_object()) {
        const auto it = raw->find("rawValue");
        if (it == raw->end())
            return {};
        raw = &*it;
    }
    // Signed numbers rely on fromRawValue to refuse bad ones: -1 becomes 0. Unsigned ones are
    // bounded below before the cast: 31 passes, 32 does not.
    if (raw->is_number_integer() && !raw->is_number_unsigned())
        return fromRawValue(raw->get<qint64>());
    if (raw->is_number_unsigned() && raw->get<quint64>() <= quint64(allMembers))
        return fromRawValue(qint64(raw->get<quint64>()));
    return {};
}

}  // namespace pellora
