/*
 * Writes the flag set as an object holding its raw number and reads it from such an object or a
 * bare integer.
 */
#include "PelloraShareCore/SharedCaptureFeatures.h"

#include <nlohmann/json.hpp>

namespace pellora {

nlohmann::json SharedCaptureFeatures::toJson() const
{
    return nlohmann::json{{"rawValue", rawValue}};
}

SharedCaptureFeatures SharedCaptureFeatures::fromJson(const nlohmann::json& value)
{
    const nlohmann::json* raw = &value;
    if (value.is_object()) {
        const auto it = value.find("rawValue");
        if (it == value.end())
            return {};
        raw = &*it;
    }
    if (raw->is_number_integer() && !raw->is_number_unsigned())
        return fromRawValue(raw->get<qint64>());
    // The range test comes before the cast, so a number beyond qint64 cannot wrap into an accepted
    // value.
    if (raw->is_number_unsigned() && raw->get<quint64>() <= quint64(allMembers))
        return fromRawValue(qint64(raw->get<quint64>()));
    return {};
}

}  // namespace pellora
