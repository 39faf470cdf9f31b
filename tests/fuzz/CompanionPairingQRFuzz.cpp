// The pairing QR payload a phone scans (CompanionPairingQR::fromPayloadString): any text gives a
// code or a pairing failure or decoding error, never a crash; a code's own payload reads back as
// the same code and fits the payload limit.
#include "FuzzCheck.h"
#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"
#include "platform/foundation/DecodingError.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString payload = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CompanionPairingQR qr;
    try {
        qr = CompanionPairingQR::fromPayloadString(payload);
    } catch (const CompanionPairingFailure& failure) {
        PELLORA_FUZZ_CHECK(failure.errorCase() == CompanionPairingFailure::Case::invalidCode);
        return 0;
    } catch (const DecodingError&) {
        return 0;
    }
    PELLORA_FUZZ_CHECK(!qr.displayName.isEmpty());
    const QString again = qr.payloadString();
    PELLORA_FUZZ_CHECK(again.toUtf8().size() <= CompanionPairingQR::maximumPayloadBytes);
    PELLORA_FUZZ_CHECK(CompanionPairingQR::fromPayloadString(again) == qr);
    return 0;
}
