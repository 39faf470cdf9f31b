#pragma once

#include "platform/languagemodel/GenerationSchema.h"

#include <string>

// The JSON Schema text of a generation schema, shown to the model when a request includes its
// schema in the prompt. One fixed, compact rendering: strings {"type":"string"}; Booleans
// {"type":"boolean"}; choices {"type":"string","title":…,"enum":[…]}; arrays {"type":"array",
// "items":…,"minItems":…,"maxItems":…}; objects {"type":"object","title":…,"properties":{…},
// "required":[…],"additionalProperties":false}, members in schema order, "required" naming those
// that are not optional. Descriptions appear as "description" on the node or member they belong to.
namespace pellora::GenerationSchemaJson {

std::string render(const GenerationSchema& schema);

}  // namespace pellora::GenerationSchemaJson
