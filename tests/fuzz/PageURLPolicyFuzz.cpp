// Saved addresses and redirect targets: the URL policy accepts or refuses with its own cases only,
// and what it accepts is an https URL that passes again unchanged.
#include "FuzzCheck.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/PageURLPolicy.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace pellora;
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const ValidatedPageTarget target = PageURLPolicy::validate(url);
        PELLORA_FUZZ_CHECK(target.url.startsWith(QLatin1String("https://")));
        const ValidatedPageTarget again = PageURLPolicy::validate(target.url);
        PELLORA_FUZZ_CHECK(again.url == target.url && again.host == target.host && again.port == target.port);
    } catch (const PageFetchError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == PageFetchError::Case::invalidURL
                           || error.errorCase() == PageFetchError::Case::addressNotPublic);
    }
    return 0;
}
