// The companion's own store files: the first byte picks the decoder ("snapshot.json",
// "aliases.json", "source-handoffs.json", "request-titles.json"), the rest is the file. Any bytes
// give a snapshot or the store's own failure, and a snapshot writes back to bytes that decode to
// the same snapshot.
#include "FuzzCheck.h"
#include "PelloraKit/CompanionStores/CompanionAliasStore.h"
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionStores/CompanionSourceHandoffStore.h"
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"
#include "PelloraKit/Library/UuidKeyedArray.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"

#include <cstdint>

using namespace pellora;

namespace {

template <class Snapshot, class Same>
void roundTrip(const QByteArray& bytes, Same&& same)
{
    std::optional<Snapshot> snapshot;
    try {
        snapshot = CompanionStoreFile::decodeVersionOne<Snapshot>(bytes);
    } catch (const CompanionStoreFailure&) {
        return;
    }
    QByteArray written;
    try {
        written = Json::write(snapshot->toJson());
    } catch (const EncodingError&) {
        return;
    }
    PELLORA_FUZZ_CHECK(same(CompanionStoreFile::decodeVersionOne<Snapshot>(written), *snapshot));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: roundTrip<CompanionLocalStore::Snapshot>(bytes, [](const auto& a, const auto& b) { return a == b; }); break;
    case 1:
        roundTrip<CompanionAliasStore::Snapshot>(
            bytes, [](const auto& a, const auto& b) { return a.version == b.version && a.entries == b.entries; });
        break;
    case 2:
        roundTrip<CompanionSourceHandoffStore::Snapshot>(
            bytes, [](const auto& a, const auto& b) { return a.version == b.version && a.entries == b.entries; });
        break;
    default:
        try {
            const JsonValue document = Json::parse(bytes);
            const auto titles = UuidKeyedArray::decode<QString>(JsonReader(document));
            const JsonValue written = UuidKeyedArray::encode(titles);
            PELLORA_FUZZ_CHECK(UuidKeyedArray::decode<QString>(JsonReader(written)) == titles);
        } catch (const DecodingError&) {}
        break;
    }
    return 0;
}
