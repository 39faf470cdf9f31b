#pragma once

#include "platform/foundation/Json.h"

#include <functional>
#include <span>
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

// An array that parseStreaming hands over element by element: the one reached from the top-level
// object through the members of `path` ({"cache", "jobs"}: the "jobs" member of the "cache"
// member); an empty path is the top-level array itself. Only objects lead down a path: an array
// of that name inside an array is an ordinary value.
struct ElementStream {
    std::vector<std::string> path;
    // Called for each key of the path met again (the first time too): by the repeated key rule
    // the value that follows replaces the earlier one, so what was handed over below it no longer
    // counts. May be empty.
    std::function<void()> restart;
    std::function<void(JsonValue&&)> element;
};

// Parses a document as parse does, with the same result and the same failures, except that each
// element of an array at a stream's path goes to that stream as soon as it is complete and is
// freed before the next one is read; the array stays in the document, empty. The memory held is
// then that of the rest of the document and of one element. Elements already handed over stay
// handed over when the text fails later on.
JsonValue parseStreaming(const QByteArray& text, std::span<const ElementStream> streams);

// The object of these members in their order. A key given twice keeps its first place and takes
// its last value, as parse reads a repeated key. Setting members one by one searches the object
// for each, which makes an object of many members quadratic to build; this does not.
JsonValue objectOf(std::vector<std::pair<std::string, JsonValue>> members);

}  // namespace pellora::Json
