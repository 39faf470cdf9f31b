// The shared bookmark inbox's file decoder: every input is an envelope or decodingFailed; an
// envelope written back as an inbox file reads as the same envelope.
#include "FuzzCheck.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<InboxEnvelope> envelope;
    try {
        envelope = SharedBookmarkInbox::decodeFile(bytes).first;
    } catch (const SharedBookmarkInboxError& error) {
        PELLORA_FUZZ_CHECK(error == SharedBookmarkInboxError::Case::decodingFailed);
        return 0;
    }
    QByteArray written;
    try {
        written = SharedBookmarkInbox::encodedFile(*envelope, Uuid::random());
    } catch (const SharedBookmarkInboxError& error) {
        PELLORA_FUZZ_CHECK(error == SharedBookmarkInboxError::Case::encodingFailed);
        return 0;
    }
    const auto [again, mark] = SharedBookmarkInbox::decodeFile(written);
    PELLORA_FUZZ_CHECK(again == *envelope);
    PELLORA_FUZZ_CHECK(!mark);
    return 0;
}
