// The model catalog: any bytes give a valid catalog, CompanionModelInstaller::Failure or a
// DecodingError, never a crash or another error.
#include "FuzzCheck.h"
#include "inference/summary/CompanionModelCatalog.h"
#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/DecodingError.h"

#include <cstddef>
#include <cstdint>

using namespace pellora;

// Builds a catalog straight from the fuzz bytes and, once the constructor returns, checks what its
// users rely on: the document size, one to sixteen models, a default model that carries the
// default id, and for each model a lookup by id, a byte total in range and a matching repository.
// Anything thrown other than the two handled types escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const CompanionModelCatalog catalog(bytes);
        PELLORA_FUZZ_CHECK(size <= std::size_t(CompanionModelCatalog::maximumDocumentBytes));
        PELLORA_FUZZ_CHECK(!catalog.models().empty() && catalog.models().size() <= 16);
        PELLORA_FUZZ_CHECK(catalog.defaultModel().id == catalog.defaultModelID());
        for (const CompanionModelDescriptor& model : catalog.models()) {
            PELLORA_FUZZ_CHECK(catalog.descriptor(model.id).has_value());
            PELLORA_FUZZ_CHECK(model.totalBytes() >= 1
                               && model.totalBytes() <= ModelInstallationManifest::maximumTotalBytes);
            PELLORA_FUZZ_CHECK(model.manifest.repository() == model.repository);
        }
    } catch (const CompanionModelInstallerFailure& failure) {
        // Of the installer's failure cases, only invalidManifest may come out of reading a
        // catalog; another case aborts.
        PELLORA_FUZZ_CHECK(failure.errorCase() == CompanionModelInstallerFailure::Case::invalidManifest);
    } catch (const DecodingError&) {}
    return 0;
}
