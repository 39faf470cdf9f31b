#pragma once

#include "inference/engine/LanguageModelContainer.h"
#include "inference/engine/MemoryAccountant.h"
#include "inference/tokenizer/TextTokenizer.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

namespace pellora {

// Loads model folders. The work runs on a worker thread; the task completes on the caller's
// thread.
class ModelFactory {
public:
    // Fails with ModelLoadError (missing "config.json" or "tokenizer.json", bad weights, unknown
    // model_type, tokenizer failure) or CancellationError. Sets the buffer cache limit to
    // `cacheLimit` once the folder holds both files. Without a `tokenizerLoader` the folder's own
    // tokenizer is used (ModelTokenizerLoader).
    static QCoro::Task<std::shared_ptr<LanguageModelContainer>> load(
        QString folder, std::shared_ptr<const TextTokenizerLoader> tokenizerLoader, std::stop_token stop,
        std::size_t cacheLimit = MemoryAccountant::defaultCacheLimit);

    // The same, blocking, on the calling thread.
    static std::shared_ptr<LanguageModelContainer> loadNow(const std::filesystem::path& folder,
                                                           const TextTokenizerLoader& tokenizerLoader,
                                                           std::stop_token stop);
};

}  // namespace pellora
