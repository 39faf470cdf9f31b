#pragma once

#include "platform/languagemodel/GenerationSchema.h"

#include <string>

// The JSON Schema text of a generation schema, shown to the model when a request includes its
// schema in the prompt. One fixed, compact rendering: strings {"type":"string"}; choices
// {"type":"string","title":…,"enum":[…]}; arrays {"type":"array","items":…,"minItems":…,
// "maxItems":…}; objects {"type":"object","title":…,"properties":{…},"required":[…],
// "additionalProperties":false}, every member required and in schema order. Descriptions appear
// as "description" on the node or member they belong to.
namespace pellora::GenerationSchemaJson {

std::string render(const GenerationSchema& schema);

}  // namespace pellora::GenerationSchemaJson
