#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace pellora {

// The end ids a model folder's JSON (config.json, generation_config.json) names under
// "eos_token_id": one id or a list, each kept once in order, none when absent or null. The one
// reading the model and its tokenizer share, so that they agree on every file. Throws
// std::invalid_argument (naming the entry) for anything but integers that fit a non-negative
// 32-bit id.
std::vector<std::int32_t> readEosTokenIds(const nlohmann::json& object);

}  // namespace pellora
