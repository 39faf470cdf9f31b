/*
 * Walks a JSON value and a schema side by side and returns the first mismatch as a path with a
 * reason, or an empty string. Arrays and objects are checked by recursion, each level adding its
 * index or member name to the path, as in "$.tags[1].name: not a string". The second function
 * builds the article schema that such a check can be run against.
 */
#include "SchemaCheck.h"

namespace pellora::test {

std::string schemaMismatch(const nlohmann::json& value, const nlohmann::json& schema, const std::string& where)
{
    if (schema.contains("type")) {
        const std::string type = schema["type"];
        // Only these three type names are tested; a schema with another type, such as "boolean",
        // passes this step whatever the value is.
        if ((type == "string" && !value.is_string()) || (type == "array" && !value.is_array())
            || (type == "object" && !value.is_object()))
            return where + ": not a " + type;
    }
    if (schema.contains("enum")) {
        bool found = false;
        for (const auto& choice : schema["enum"])
            found = found || choice == value;
        if (!found)
            return where + ": not one of the choices";
    }
    if (value.is_array()) {
        if (schema.contains("minItems") && value.size() < schema["minItems"].get<std::size_t>())
            return where + ": too few items";
        if (schema.contains("maxItems") && value.size() > schema["maxItems"].get<std::size_t>())
            return where + ": too many items";
        if (schema.contains("items"))
            for (std::size_t i = 0; i < value.size(); ++i)
                if (auto mismatch = schemaMismatch(value[i], schema["items"], where + "[" + std::to_string(i) + "]");
                    !mismatch.empty())
                    return mismatch;
    }
    if (value.is_object()) {
        // Required members are looked up before the present ones are visited, so a missing member
        // is reported ahead of a wrong one.
        for (const auto& name : schema.value("required", nlohmann::json::array()))
            if (!value.contains(name.get<std::string>()))
                return where + ": lacks " + name.get<std::string>();
        const auto properties = schema.value("properties", nlohmann::json::object());
        for (const auto& [name, member] : value.items()) {
            if (!properties.contains(name)) {
                if (schema.value("additionalProperties", true) == false)
                    return where + ": unexpected " + name;
                // A member the schema does not list, but does not forbid either, is accepted
                // without a look at its value.
                continue;
            }
            if (auto mismatch = schemaMismatch(member, properties[name], where + "." + name); !mismatch.empty())
                return mismatch;
        }
    }
    return {};
}

nlohmann::json articleResultSchema(const std::vector<std::string>& categories, int minParagraphs)
{
    using nlohmann::json;
    // The double braces make {"type": "string"} an object; single ones would make an array of two
    // strings. The bounds are set later on the copies, so aliases and paragraphs can differ.
    json strings = {{"type", "array"}, {"items", {{"type", "string"}}}};
    json tag = {{"type", "object"},
                {"properties", {{"name", {{"type", "string"}}}, {"aliases", strings}}},
                {"required", {"name", "aliases"}},
                {"additionalProperties", false}};
    tag["properties"]["aliases"]["minItems"] = 0;
    tag["properties"]["aliases"]["maxItems"] = 5;
    json schema = {{"type", "object"}, {"additionalProperties", false}};
    schema["properties"]["category"] = {{"type", "string"}, {"enum", categories}};
    schema["properties"]["tags"] = {{"type", "array"}, {"items", tag}, {"minItems", 3}, {"maxItems", 5}};
    schema["required"] = {"category", "tags"};
    // Zero still adds the member and allows an empty list; only a negative number leaves it out.
    // With additionalProperties false, a value that has paragraphs is then a mismatch.
    if (minParagraphs >= 0) {
        schema["properties"]["paragraphs"] = strings;
        schema["properties"]["paragraphs"]["minItems"] = minParagraphs;
        schema["properties"]["paragraphs"]["maxItems"] = 3;
        schema["required"].push_back("paragraphs");
    }
    return schema;
}

}  // namespace pellora::test
