// os-release text and the version in it: any bytes give a version (0.0.0 at worst), never a crash.
#include "FuzzCheck.h"
#include "platform/system/OperatingSystemVersion.h"
#include "platform/system/OsReleaseVersionProvider.h"

#include <cstddef>
#include <cstdint>

using namespace pellora;

// Takes the input by two routes: as os-release text whose version, when one is found, is parsed,
// and as a version string itself, so the parser also meets bytes that the lookup would not hand
// on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<QString> version = OsReleaseVersionProvider::versionID(bytes)) {
        const OperatingSystemVersion parsed = OperatingSystemVersion::parse(*version);
        PELLORA_FUZZ_CHECK(parsed.major >= 0 && parsed.minor >= 0 && parsed.patch >= 0);
        // Two dots mean three parts, so a text such as "12.0" would fail here.
        PELLORA_FUZZ_CHECK(parsed.text().count(u'.') == 2);
    }
    const OperatingSystemVersion direct = OperatingSystemVersion::parse(QString::fromUtf8(bytes));
    PELLORA_FUZZ_CHECK(direct.major >= 0 && direct.minor >= 0 && direct.patch >= 0);
    return 0;
}
