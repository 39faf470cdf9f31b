// The user's cloud-sync switch file ("icloud-sync.json") as another process or a broken disk may
// leave it: any bytes give the switch or the store's invalidData or a decoding error, never a
// crash or another error; a readable switch can be turned over and read back.
#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/CloudSync/CloudSyncPreference.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/DecodingError.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CloudSyncPreference preference(fuzz::scratchDirectory());
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    fuzz::put(preference.directory() + QStringLiteral("/icloud-sync.json"), bytes);
    bool enabled = false;
    try {
        enabled = preference.isEnabled();
    } catch (const SharedCompanionStoreError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == SharedCompanionStoreError::Case::invalidData);
        PELLORA_FUZZ_CHECK(bytes.isEmpty() || bytes.size() > CloudSyncPreference::maximumFileBytes);
        return 0;
    } catch (const DecodingError&) {
        return 0;
    }
    PELLORA_FUZZ_CHECK(bytes.contains(enabled ? "true" : "false"));
    try {
        PELLORA_FUZZ_CHECK(preference.acquireAccess() != nullptr && enabled);
    } catch (const CancellationError&) {
        PELLORA_FUZZ_CHECK(!enabled);
    }
    preference.setEnabled(!enabled);
    PELLORA_FUZZ_CHECK(preference.isEnabled() == !enabled);
    return 0;
}
