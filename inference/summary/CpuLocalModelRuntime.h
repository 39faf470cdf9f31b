#pragma once

#include "inference/summary/LocalModelRuntime.h"

#include <memory>

namespace pellora {

class TextTokenizerLoader;

// The CPU runtime of inference/engine: ModelFactory, a ModelConversation per reply (default
// settings: greedy, 1,024 tokens at most, 512-token prefill steps; "enable_thinking" false in the
// chat template), and the shared MemoryAccountant.
class CpuLocalModelRuntime final : public LocalModelRuntime {
public:
    // Without a loader the folder's own tokenizer is used (as in the app).
    explicit CpuLocalModelRuntime(std::shared_ptr<const TextTokenizerLoader> tokenizerLoader = nullptr);

    QCoro::Task<std::shared_ptr<LoadedModel>> load(QString folder, std::stop_token stop) override;
    QCoro::AsyncGenerator<std::string> respond(std::shared_ptr<LoadedModel> model, std::string instructions,
                                               std::string message, std::stop_token stop) override;
    void resetPeakMemory() override;
    std::size_t peakMemoryBytes() const override;
    void clearCache() override;

private:
    std::shared_ptr<const TextTokenizerLoader> tokenizerLoader_;
};

}  // namespace pellora
