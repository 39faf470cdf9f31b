// The local store's "snapshot.json" as its load reads it, record by record
// (CompanionSnapshotDecoding): any bytes give the same snapshot, or the same failure, as the
// decoding of the whole document.
#include "FuzzCheck.h"
#include "PelloraKit/CompanionStores/CompanionSnapshotDecoding.h"
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Snapshot = CompanionLocalStore::Snapshot;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<Snapshot> whole, streamed;
    std::optional<CompanionStoreFailure::Case> wholeFailure, streamedFailure;
    try {
        whole = CompanionStoreFile::decodeVersionOne<Snapshot>(bytes);
    } catch (const CompanionStoreFailure& failure) {
        wholeFailure = failure.errorCase();
    }
    try {
        streamed = CompanionSnapshotDecoding::decode(bytes);
    } catch (const CompanionStoreFailure& failure) {
        streamedFailure = failure.errorCase();
    }
    PELLORA_FUZZ_CHECK(wholeFailure == streamedFailure);
    PELLORA_FUZZ_CHECK(whole == streamed);
    return 0;
}
