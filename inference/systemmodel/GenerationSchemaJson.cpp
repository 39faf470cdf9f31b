/*
 * Walks a generation schema recursively and builds a JSON tree, which render then writes as one
 * compact line. The tree uses the ordered JSON type, so keys come out in the order they were
 * inserted. Each call handles one node and embeds the finished trees of its children.
 */
#include "inference/systemmodel/GenerationSchemaJson.h"

#include <nlohmann/json.hpp>

namespace pellora::GenerationSchemaJson {

namespace {

using Json = nlohmann::ordered_json;
using Kind = DynamicGenerationSchema::Kind;

Json node(const DynamicGenerationSchema& schema, const std::optional<QString>& description)
{
    Json out = Json::object();
    switch (schema.kind()) {
    case Kind::string: out["type"] = "string"; break;
    case Kind::boolean: out["type"] = "boolean"; break;
    case Kind::choice: {
        out["type"] = "string";
        out["title"] = schema.name().toStdString();
        Json choices = Json::array();
        for (const QString& choice : schema.choices())
            choices.push_back(choice.toStdString());
        out["enum"] = std::move(choices);
        break;
    }
    case Kind::array:
        out["type"] = "array";
        // An element has no member description to pass down, so it can only show its own.
        out["items"] = node(*schema.element(), std::nullopt);
        if (schema.minimumElements())
            out["minItems"] = *schema.minimumElements();
        if (schema.maximumElements())
            out["maxItems"] = *schema.maximumElements();
        break;
    case Kind::object: {
        out["type"] = "object";
        out["title"] = schema.name().toStdString();
        Json properties = Json::object();
        Json required = Json::array();
        for (const auto& property : schema.properties()) {
            properties[property.name.toStdString()] = node(*property.schema, property.description);
            if (!property.isOptional)
                required.push_back(property.name.toStdString());
        }
        out["properties"] = std::move(properties);
        out["required"] = std::move(required);
        out["additionalProperties"] = false;
        break;
    }
    }
    // A member's description wins over the one its schema carries, so the same schema can be
    // described differently in two members.
    const auto& own = description ? description : schema.description();
    if (own)
        out["description"] = own->toStdString();
    return out;
}

}  // namespace

std::string render(const GenerationSchema& schema)
{
    // An indent of -1 keeps the text on one line, and invalid UTF-8 gets replacement characters
    // instead of making dump throw.
    return node(schema.root(), std::nullopt).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pellora::GenerationSchemaJson
