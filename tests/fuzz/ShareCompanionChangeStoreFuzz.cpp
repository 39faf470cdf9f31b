// The share-intake change cache's file decoder ("changes.json"): every input ends in a snapshot or
// a DecodingError; a snapshot writes back to bytes that decode to the same snapshot.
#include "FuzzCheck.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionChangeStore.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"

#include <cstdint>

using namespace pellora;
using Snapshot = ShareCompanionChangeStore::Snapshot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<Snapshot> snapshot;
    try {
        snapshot = Json::decode<Snapshot>(bytes);
    } catch (const DecodingError&) {
        return 0;
    }
    const Snapshot again = Json::decode<Snapshot>(Json::write(snapshot->toJson()));
    PELLORA_FUZZ_CHECK(again == *snapshot);
    (void)snapshot->effectiveRetirementQueue();
    return 0;
}
