// The JSON reader and writer: any bytes give a document or a DecodingError. A document writes
// (or is refused with an EncodingError), and what was written parses back to bytes that write the
// same way (negative zero reads back as 0); every member of an object is found again by its key through JsonReader.
#include "FuzzCheck.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"

#include <cstdint>

using namespace pellora;

namespace {

void checkMembers(const JsonValue& value, int depth)
{
    if (depth > 8)
        return;
    if (value.is_array()) {
        for (const JsonValue& element : value)
            checkMembers(element, depth + 1);
        return;
    }
    if (!value.is_object())
        return;
    const JsonReader in(value);
    for (const auto& [key, member] : value.items()) {
        PELLORA_FUZZ_CHECK(&in.member(key).value() == &member);
        PELLORA_FUZZ_CHECK(in.presentMember(key).has_value() != member.is_null());
        checkMembers(member, depth + 1);
    }
    PELLORA_FUZZ_CHECK(!in.presentMember("\x01 no such key"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    JsonValue document;
    try {
        document = Json::parse(bytes, true);
    } catch (const DecodingError&) {
        return 0;
    }
    checkMembers(document, 0);
    for (const JsonWriteOptions& options :
         {JsonWriteOptions{}, JsonWriteOptions{.pretty = true, .sortedKeys = true, .escapeSlashes = false}}) {
        QByteArray written;
        try {
            written = Json::write(document, options);
        } catch (const EncodingError&) {
            return 0;
        }
        // Our own output reads back to the same bytes, negative zero aside (it reads as the
        // integer 0): after one more round the bytes are fixed.
        const QByteArray again = Json::write(Json::parse(written, true), options);
        PELLORA_FUZZ_CHECK(again == written || written.contains("-0"));
        PELLORA_FUZZ_CHECK(Json::write(Json::parse(again, true), options) == again);
    }
    return 0;
}
