#pragma once

// Everything a record type's fromJson/toJson needs.
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"
