// The shared companion store's files, read by the store itself: the first byte picks the file
// ("settings.json", the scope file, its merge or its fence file), the rest is its content. Every
// read and operation ends in a result or a SharedCompanionStoreError; loaded entries write back
// to a file that loads to the same entries.
#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"

#include <cstdint>

using namespace pellora;

namespace {

const QString scope = QStringLiteral("account-1");

template <class Operation>
void attempt(Operation&& operation)
{
    try {
        operation();
    } catch (const SharedCompanionStoreError&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const SharedCompanionStore store(fuzz::scratchDirectory());
    const QString scopeFile = SharedCompanionStore::scopeFileName(scope);
    const QString names[] = {QStringLiteral("settings.json"), scopeFile, QStringLiteral("merges-") + scopeFile,
                             QStringLiteral("pending-fences-") + scopeFile};
    for (const QString& name : names)
        FileSystem::removeIfExists(store.directoryURL() + u'/' + name);
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    fuzz::put(store.directoryURL() + u'/' + names[data[0] % 4], bytes);

    attempt([&] { (void)store.loadSettings(); });
    attempt([&] { (void)store.pendingIntakes(scope, Date{800000000}); });
    std::optional<std::vector<SharedCompanionStore::Entry>> entries;
    attempt([&] { entries = store.entries(scope); });
    if (entries && !entries->empty()) {
        attempt([&] { store.markCancelled(entries->front().id, scope); });
        attempt([&] { (void)store.entries(scope); });
    }
    attempt([&] { store.expireEntries(Date{800000000}); });
    // The entries' own stored form reads back unchanged.
    try {
        const auto decoded = Json::decode<std::vector<SharedCompanionStore::Entry>>(bytes);
        JsonValue array = JsonValue::array();
        for (const auto& entry : decoded)
            array.push_back(entry.toJson());
        PELLORA_FUZZ_CHECK(Json::decode<std::vector<SharedCompanionStore::Entry>>(Json::write(array)) == decoded);
    } catch (const Error&) {}
    return 0;
}
