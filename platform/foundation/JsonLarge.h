#pragma once

#include "platform/foundation/Json.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Reading and building JSON values that may be large (a store file of many entries, an object of
// many members) at a cost linear in their size. Same rules as Json.h.
namespace pellora::Json {

// Parses a document whose top level is an array, one element at a time: each element goes to
// `element` as soon as it is complete and is freed before the next one is read, so that the memory
// held is that of one element, not of the document. Elements already handed over stay handed over
// when the text fails later on. Fails as parse does, and with DecodingError.typeMismatch when the
// top level is an object.
void parseElements(const QByteArray& text, const std::function<void(JsonValue&&)>& element);

// The object of these members in their order. A key given twice keeps its first place and takes
// its last value, as parse reads a repeated key. Setting members one by one searches the object
// for each, which makes an object of many members quadratic to build; this does not.
JsonValue objectOf(std::vector<std::pair<std::string, JsonValue>> members);

}  // namespace pellora::Json
