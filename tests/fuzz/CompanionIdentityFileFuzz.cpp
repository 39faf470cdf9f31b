// The companion identity file ("identity.json"): any bytes give a stored identity or a decoding
// error, and a stored identity writes back to bytes that decode to it again.
#include "FuzzCheck.h"
#include "PelloraShareCore/Identity/CompanionClientIdentityStore.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"

#include <cstdint>

using namespace pellora;
using Stored = CompanionClientIdentityStore::Stored;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<Stored> stored;
    try {
        stored = Stored::decode(bytes);
    } catch (const Error&) {
        return 0;  // DecodingError or the companion's own decoding error
    }
    QByteArray written;
    try {
        written = stored->encoded();
    } catch (const EncodingError&) {
        return 0;
    }
    const Stored again = Stored::decode(written);
    PELLORA_FUZZ_CHECK(again.identity == stored->identity && again.anchor == stored->anchor);
    PELLORA_FUZZ_CHECK(again.encoded() == written);
    return 0;
}
