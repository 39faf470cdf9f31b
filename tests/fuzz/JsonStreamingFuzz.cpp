// Json::parseStreaming against Json::parse: any bytes fail both or neither, and the elements handed
// over, put back into their arrays (the top-level one, "a", and "c" in "b"), give the document that
// parse gives.
#include "FuzzCheck.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonLarge.h"

#include <cstdint>

using namespace pellora;

namespace {

// Parses the same bytes whole and streamed, with three streams collecting elements into their own
// vectors. Where the streamed document has an array at a stream's path, that array must be empty;
// it is refilled from the matching vector, and the two documents are compared as written output.
bool holdsArray(const JsonValue& object, const char* key)
{
    return object.is_object() && object.contains(key) && object[key].is_array();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<JsonValue> kept[3];
    // The callbacks hold a reference to the vector, so kept has to outlive the streams. A restart
    // empties it, so elements delivered before that do not count.
    const auto streamOf = [&](std::vector<std::string> path, std::vector<JsonValue>& elements) {
        return Json::ElementStream{.path = std::move(path),
                                   .restart = [&elements] { elements.clear(); },
                                   .element
                                   = [&elements](JsonValue&& element) { elements.push_back(std::move(element)); }};
    };
    const Json::ElementStream streams[]
        = {streamOf({}, kept[0]), streamOf({"a"}, kept[1]), streamOf({"b", "c"}, kept[2])};
    std::optional<JsonValue> parsed, streamed;
    try {
        parsed = Json::parse(bytes);
    } catch (const DecodingError&) {}
    try {
        streamed = Json::parseStreaming(bytes, streams);
    } catch (const DecodingError&) {}
    PELLORA_FUZZ_CHECK(parsed.has_value() == streamed.has_value());
    // The check above makes this cover both results, so streamed can be dereferenced from here on.
    if (!parsed)
        return 0;
    // For [1,2] the streamed document is [] and kept[0] holds 1 and 2.
    if (streamed->is_array()) {
        PELLORA_FUZZ_CHECK(streamed->empty());
        *streamed = kept[0];
    }
    if (holdsArray(*streamed, "a")) {
        PELLORA_FUZZ_CHECK((*streamed)["a"].empty());
        (*streamed)["a"] = kept[1];
    }
    // The test for "b" comes first so that the lookup is not made on an object without that key.
    if (streamed->is_object() && streamed->contains("b") && holdsArray((*streamed)["b"], "c")) {
        PELLORA_FUZZ_CHECK((*streamed)["b"]["c"].empty());
        (*streamed)["b"]["c"] = kept[2];
    }
    PELLORA_FUZZ_CHECK(Json::write(*streamed) == Json::write(*parsed));
    return 0;
}
