// config.json bytes through ModelConfig::parse: any bytes give a configuration whose values the
// loader can size from once the weights agree, or a ModelLoadError; never a crash or another error.
#include "FuzzCheck.h"
#include "inference/engine/ModelConfig.h"
#include "inference/engine/ModelLoadError.h"

#include <cstdint>
#include <limits>
#include <string>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string json(reinterpret_cast<const char*>(data), size);
    try {
        const ModelConfig config = ModelConfig::parse(json);
        for (const int value : {config.hiddenSize, config.intermediateSize, config.layerCount, config.headCount,
                                config.kvHeadCount, config.headDim, config.vocabSize})
            PELLORA_FUZZ_CHECK(value > 0);
        PELLORA_FUZZ_CHECK(config.headCount % config.kvHeadCount == 0);
        PELLORA_FUZZ_CHECK(config.headDim % 2 == 0);
        PELLORA_FUZZ_CHECK(std::int64_t(config.headCount) * config.headDim <= std::numeric_limits<std::int32_t>::max());
        for (const auto id : config.eosTokenIds)
            PELLORA_FUZZ_CHECK(id >= 0 && id < config.vocabSize);
        if (config.quantization)
            PELLORA_FUZZ_CHECK(config.quantization->bits == 4 || config.quantization->bits == 8);
    } catch (const ModelLoadError& error) {
        PELLORA_FUZZ_CHECK(error.errorCase() == ModelLoadError::Case::invalidConfig
                           || error.errorCase() == ModelLoadError::Case::unsupportedModelType);
    }
    return 0;
}
