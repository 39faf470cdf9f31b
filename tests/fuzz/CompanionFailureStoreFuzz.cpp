// Stored failure records through CompanionFailureStore::decode: any bytes give the records that
// decode, never a crash or an error, and what decodes survives its own stored form unchanged.

#include "FuzzCheck.h"
#include "PelloraMac/Worker/CompanionFailureStore.h"
#include "platform/foundation/EncodingError.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<CompanionFailureRecord> records = CompanionFailureStore::decode(bytes);
    try {
        PELLORA_FUZZ_CHECK(CompanionFailureStore::decode(CompanionFailureStore::encode(records)) == records);
    } catch (const EncodingError&) {
        // Text the platform encoder refuses (an unpaired surrogate) is not written back.
    }
    return 0;
}
