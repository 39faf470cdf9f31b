#pragma once

#include <filesystem>

namespace pellora::fixtures {

// Writes the fixture model folders (llama3, qwen2, qwen3, sentencepiece) under `root`.
void writeTokenizerFixtures(const std::filesystem::path& root);

}  // namespace pellora::fixtures
