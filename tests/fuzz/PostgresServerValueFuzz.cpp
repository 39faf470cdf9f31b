// Values in the server's binary answers, and the server address a file or a command line gives:
// any bytes are a value or a CloudError, never a crash; a decoded value encodes back to itself.
#include "FuzzCheck.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudRecord.h"
#include "platform/cloud/CloudServerAddress.h"
#include "platform/cloud/PostgresConnection.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Json.h"

#include <cstddef>
#include <cstdint>

using namespace pellora;

// Runs one input through each decoder in turn, with a try block for each, so that a refusal by one
// does not keep the bytes from the next. For the integer and the UUID the check works both ways: a
// decoded value must encode back to the input, and a refusal is accepted only when the length is
// wrong.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const qint64 value = PostgresValue::int64(bytes);
        PostgresParameters sent;
        sent.int64(value);
        PELLORA_FUZZ_CHECK(sent.values().at(0) == bytes);
    } catch (const CloudError&) {
        // Eight bytes of whatever content are an integer, so refusing them would be an error.
        PELLORA_FUZZ_CHECK(bytes.size() != 8);
    }
    try {
        const QUuid value = PostgresValue::uuid(bytes);
        PELLORA_FUZZ_CHECK(value.toRfc4122() == bytes);
    } catch (const CloudError&) {
        PELLORA_FUZZ_CHECK(bytes.size() != 16);
    }
    try {
        PostgresValue::boolean(bytes);
        PELLORA_FUZZ_CHECK(bytes.size() == 1);
    } catch (const CloudError&) {}
    try {
        const QString text = PostgresValue::text(bytes);
        // Invalid UTF-8 replaced by U+FFFD would not encode back to the same bytes, so it has to
        // be refused.
        PELLORA_FUZZ_CHECK(text.toUtf8() == bytes);
    } catch (const CloudError&) {}
    try {
        CloudRecord::decodeFields(bytes);
    } catch (const std::exception&) {}
    try {
        const CloudServerAddress address = CloudServerAddress::parse(QString::fromUtf8(bytes));
        PELLORA_FUZZ_CHECK(CloudServerAddress::fromJson(address.toJson()) == address);
    } catch (const CloudError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == CloudError::Code::invalidArguments);
    }
    try {
        const CloudServerAddress address = CloudServerAddress::fromJson(Json::parse(bytes));
        // On this path a refusal is a DecodingError, not the CloudError of the text form above.
        PELLORA_FUZZ_CHECK(CloudServerAddress::fromJson(address.toJson()) == address);
    } catch (const DecodingError&) {}
    return 0;
}
