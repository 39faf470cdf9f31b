#pragma once

// Declarations for headers of record types, which name JsonValue and JsonReader in their
// fromJson/toJson signatures; their sources include JsonCoding.h.
#include <nlohmann/json_fwd.hpp>

namespace pellora {

using JsonValue = nlohmann::ordered_json;
class JsonReader;

}  // namespace pellora
