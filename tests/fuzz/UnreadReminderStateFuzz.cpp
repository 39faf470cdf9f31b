// The unread reminder's state file decoder: every input is a state or a DecodingError or
// invalidSettings, never another failure; a state written back reads as the same state.
#include "FuzzCheck.h"
#include "PelloraShareCore/ShareSupport/UnreadReminderStore.h"
#include "platform/foundation/DecodingError.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    UnreadReminderStore::State state;
    try {
        state = UnreadReminderStore::decodedState(bytes);
    } catch (const DecodingError&) {
        return 0;
    } catch (const UnreadReminderError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == UnreadReminderError::Case::invalidSettings);
        return 0;
    }
    PELLORA_FUZZ_CHECK(state.settings.isValid());
    const UnreadReminderStore::State again
        = UnreadReminderStore::decodedState(UnreadReminderStore::encodedState(state));
    PELLORA_FUZZ_CHECK(again == state);
    return 0;
}
