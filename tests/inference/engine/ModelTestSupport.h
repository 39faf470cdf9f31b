#pragma once

#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

namespace pellora::test {

// The logits [tokens][vocab] of the numpy reference forward pass for a model folder.
std::vector<double> referenceLogits(const std::filesystem::path& folder, const std::vector<std::int32_t>& tokens,
                                    const std::filesystem::path& scratch);

std::filesystem::path toPath(const QString& path);

}  // namespace pellora::test

#include "inference/tokenizer/TextTokenizer.h"

namespace pellora::test {

// A byte tokenizer with three special tokens (256 "<|endoftext|>", 257 "<|im_start|>",
// 258 "<|im_end|>"); ids above 258 decode to "[id]".
class ByteTextTokenizer : public TextTokenizer {
public:
    explicit ByteTextTokenizer(std::vector<std::int32_t> eos = {258}) : eos_(std::move(eos)) {}
    // A ChatML-like template; message content is encoded byte for byte.
    std::vector<std::int32_t> encodeChat(const std::vector<ChatTurn>& turns,
                                         const nlohmann::ordered_json& extraContext) const override;
    std::string decode(const std::vector<std::int32_t>& ids) const override;
    std::vector<std::int32_t> eosTokenIds() const override { return eos_; }

private:
    std::vector<std::int32_t> eos_;
};

class ByteTextTokenizerLoader : public TextTokenizerLoader {
public:
    explicit ByteTextTokenizerLoader(std::vector<std::int32_t> eos = {258}, bool fails = false)
        : eos_(std::move(eos)), fails_(fails)
    {}
    std::shared_ptr<TextTokenizer> load(const std::filesystem::path& folder) const override;

private:
    std::vector<std::int32_t> eos_;
    bool fails_;
};

// A tiny random llama-family model folder (64 hidden, 2 layers, 320 ids).
fixtures::ModelFixtureOptions tinyModel(const char* type = "qwen2", int bits = 4);

}  // namespace pellora::test

#include "platform/foundation/BlockingWait.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace pellora::test {

// QCoro::waitFor that passes the task's exception on (waitFor alone never returns then).
template <typename T>
T waitFor(QCoro::Task<T> task)
{
    return blockingWait(std::move(task));
}

}  // namespace pellora::test
