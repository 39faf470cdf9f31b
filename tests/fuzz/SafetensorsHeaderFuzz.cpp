// safetensors bytes (length, JSON header, data) through SafetensorsFile::open: any bytes give
// tensors that lie inside the file with sizes that match their shapes, or ModelLoadError's
// invalidWeights; never a crash or another error.
#include "FuzzCheck.h"
#include "inference/engine/ModelLoadError.h"
#include "inference/engine/SafetensorsFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An anonymous in-memory file: the loader maps a path, and the disk stays out of the loop.
    static const int fd = memfd_create("safetensors-fuzz", MFD_CLOEXEC);
    PELLORA_FUZZ_CHECK(fd >= 0);
    PELLORA_FUZZ_CHECK(ftruncate(fd, 0) == 0);
    PELLORA_FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const auto file = SafetensorsFile::open(path);
        for (const auto& [name, view] : file->tensors()) {
            std::size_t count = 1;
            for (const auto extent : view.shape) {
                PELLORA_FUZZ_CHECK(extent >= 0);
                count *= static_cast<std::size_t>(extent);
            }
            PELLORA_FUZZ_CHECK(count == view.elementCount());
            PELLORA_FUZZ_CHECK(view.byteSize <= file->mappedBytes());
            // Every byte of the tensor can be read.
            volatile std::uint8_t sum = 0;
            for (std::size_t i = 0; i < view.byteSize; ++i)
                sum = sum + static_cast<std::uint8_t>(view.data[i]);
        }
    } catch (const ModelLoadError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == ModelLoadError::Case::invalidWeights);
    }
    return 0;
}
