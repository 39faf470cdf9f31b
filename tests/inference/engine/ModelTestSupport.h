#pragma once

#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace pellora::test {

// The logits [tokens][vocab] of the numpy reference forward pass for a model folder.
std::vector<double> referenceLogits(const std::filesystem::path& folder, const std::vector<std::int32_t>& tokens,
                                    const std::filesystem::path& scratch);

std::filesystem::path toPath(const QString& path);

}  // namespace pellora::test
