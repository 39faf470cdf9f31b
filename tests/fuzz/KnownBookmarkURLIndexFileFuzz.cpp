// The known-URL index's file decoder: every input is a key map or unusable, never a failure; a map
// written back reads as the same map.
#include "FuzzCheck.h"
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto keys = KnownBookmarkURLIndex::decodedFile(bytes);
    if (!keys)
        return 0;
    const auto again = KnownBookmarkURLIndex::decodedFile(KnownBookmarkURLIndex::encodedFile(*keys));
    PELLORA_FUZZ_CHECK(again && *again == *keys);
    return 0;
}
