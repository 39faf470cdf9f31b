// A model folder's "config.json" as the system model's availability check reads it: through
// SystemModelFolderProbe::check in a folder whose other files are sound, and the context length
// the backend takes from it. Any bytes give a verdict (available only for a configuration the
// runtime accepts, with the memory it needs) and a context length or none, never a crash.
#include "FuzzCheck.h"
#include "ModelFolderFixture.h"
#include "inference/engine/ModelConfig.h"
#include "inference/engine/ModelLoadError.h"
#include "inference/systemmodel/CpuLanguageModelBackend.h"
#include "inference/systemmodel/SystemModelFolderProbe.h"

#include <QLoggingCategory>
#include <cstdint>

using namespace pellora;

namespace {

const std::filesystem::path& folder()
{
    static const std::filesystem::path path = [] {
        // The probe says why it refuses a folder, once per input.
        QLoggingCategory::setFilterRules(QStringLiteral("SystemModelFolderProbe.info=false"));
        const std::filesystem::path made = fuzz::model::folder("model");
        fuzz::model::write(made / "tokenizer.json", fuzz::model::tokenizerJson);
        fuzz::model::write(made / "tokenizer_config.json", fuzz::model::tokenizerConfigJson);
        fuzz::model::write(made / "model.safetensors", fuzz::model::safetensors("a"));
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::model::write(folder() / "config.json", bytes);
    const auto verdict = SystemModelFolderProbe::check(folder(), [] { return std::optional<std::uint64_t>(); });
    bool accepted = true;
    try {
        ModelConfig::parse(std::string(bytes));
    } catch (const ModelLoadError&) {
        accepted = false;
    }
    PELLORA_FUZZ_CHECK(!verdict.availability.isAvailable() || (accepted && verdict.requiredBytes > 0));
    if (const auto context = CpuLanguageModelBackend::configuredContext(folder()))
        PELLORA_FUZZ_CHECK(*context > 0);
    return 0;
}
