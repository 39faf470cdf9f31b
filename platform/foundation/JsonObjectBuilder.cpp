/*
 * Holds the non-template encoders for text, UUIDs, ISO 8601 dates and payload cases, and the step
 * that stores an encoded member in the builder's object.
 */
#include "platform/foundation/JsonObjectBuilder.h"

#include "platform/foundation/EncodingError.h"
#include "platform/foundation/Iso8601.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

JsonValue JsonEncoding<QString>::encode(const QString& value)
{
    return value.toStdString();
}

JsonValue JsonEncoding<QUuid>::encode(const QUuid& value)
{
    return Uuid::text(value).toStdString();
}

namespace JsonEncode {

JsonValue iso8601Date(Date date)
{
    if (auto text = Iso8601::text(date))
        return text->toStdString();
    // The path starts empty here; JsonObjectBuilder::put adds the member key in front as the
    // exception passes through.
    throw EncodingError({}, QStringLiteral("Unable to encode the date as ISO 8601 text."));
}

JsonValue payloadCase(std::string_view name, JsonValue payload)
{
    JsonValue inner = JsonValue::object();
    inner["_0"] = std::move(payload);
    JsonValue outer = JsonValue::object();
    outer[std::string(name)] = std::move(inner);
    return outer;
}

}  // namespace JsonEncode

void JsonObjectBuilder::store(std::string_view key, JsonValue value)
{
    // Setting a key again keeps its first position and replaces the value.
    object_[std::string(key)] = std::move(value);
}

}  // namespace pellora
