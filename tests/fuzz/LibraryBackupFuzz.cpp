// Backup files through BackupCodec::decode: any bytes give a validated backup or a BackupFailure,
// never a crash or another error, and what decodes survives its own encoding unchanged.

#include "FuzzCheck.h"
#include "PelloraKit/LibraryServices/BackupCodec.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    LibraryBackup backup;
    try {
        backup = BackupCodec::decode(bytes);
    } catch (const BackupFailure&) {
        return 0;
    }
    PELLORA_FUZZ_CHECK(BackupCodec::validate(backup) == backup);
    const QByteArray encoded = BackupCodec::encode(backup);
    PELLORA_FUZZ_CHECK(BackupCodec::decode(encoded) == backup);
    PELLORA_FUZZ_CHECK(BackupCodec::encode(BackupCodec::decode(encoded)) == encoded);
    return 0;
}
