#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace pellora::test {

// An independent check of a JSON value against a JSON Schema written by hand: "type" (string,
// array, object), "enum", "properties", "required", "additionalProperties": false, "items",
// "minItems" and "maxItems". Empty when the value matches, else where it does not.
std::string schemaMismatch(const nlohmann::json& value, const nlohmann::json& schema, const std::string& where = "$");

// The hand-written JSON Schema of an article result: "paragraphs" (minParagraphs to 3 strings,
// left out when minParagraphs < 0), "category" among `categories`, "tags" of 3 to 5 objects of
// "name" and 0 to 5 "aliases".
nlohmann::json articleResultSchema(const std::vector<std::string>& categories, int minParagraphs);

}  // namespace pellora::test
