// A model folder's "model.safetensors.index.json" through ModelWeights::open, in a folder of small
// shards (two with a tensor each, a third repeating one of them): any bytes give the tensors of the
// shards the index names, or ModelLoadError's invalidWeights or missingFile; never a crash, and
// never a file outside the folder.
#include "FuzzCheck.h"
#include "ModelFolderFixture.h"
#include "inference/engine/ModelLoadError.h"
#include "inference/engine/ModelWeights.h"

#include <cstdint>

using namespace pellora;

namespace {

const std::filesystem::path& folder()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path made = fuzz::model::folder("shards");
        fuzz::model::write(made / "a.safetensors", fuzz::model::safetensors("a"));
        fuzz::model::write(made / "b.safetensors", fuzz::model::safetensors("b"));
        fuzz::model::write(made / "again.safetensors", fuzz::model::safetensors("a"));
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::model::write(folder() / "model.safetensors.index.json",
                       std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const ModelWeights weights = ModelWeights::open(folder());
        PELLORA_FUZZ_CHECK(weights.tensorCount() >= 1 && weights.tensorCount() <= 2);
        for (const auto& [name, view] : weights.tensors()) {
            PELLORA_FUZZ_CHECK(name == "a" || name == "b");
            PELLORA_FUZZ_CHECK(view->elementCount() == 2);
        }
    } catch (const ModelLoadError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == ModelLoadError::Case::invalidWeights
                           || error.errorCase() == ModelLoadError::Case::missingFile);
    }
    return 0;
}
