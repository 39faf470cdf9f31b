// A share-intake payload as it arrives from the phone: any bytes give an intake or a
// ShareCompanionIntakeError, and an accepted payload is exactly the intake's own payload.
#include "FuzzCheck.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const ShareCompanionIntake intake = ShareCompanionIntake::decode(bytes);
        PELLORA_FUZZ_CHECK(intake.encodedPayload() == bytes);
        PELLORA_FUZZ_CHECK(intake.digest().size() == 64);
    } catch (const ShareCompanionIntakeError&) {}
    return 0;
}
