/*
 * Turns a model folder into a container of weights and tokenizer. The asynchronous entry checks
 * its input on the caller's thread, sets the cache limit and hands the blocking entry to a worker.
 * The blocking entry loads the model first and the tokenizer second, and looks at the stop token
 * between the stages.
 */
#include "inference/engine/ModelFactory.h"

#include "inference/engine/ModelLoadError.h"
#include "inference/tokenizer/ModelTokenizerLoader.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunBlocking.h"

#include <QFile>

namespace pellora {

namespace {

// With the error code overload, a path that cannot be examined counts as missing instead of
// raising a filesystem exception.
void requireFile(const std::filesystem::path& folder, const char* name)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / name, error))
        throw ModelLoadError(ModelLoadError::Case::missingFile, QString::fromStdString((folder / name).string()));
}

}  // namespace

std::shared_ptr<LanguageModelContainer> ModelFactory::loadNow(const std::filesystem::path& folder,
                                                              const TextTokenizerLoader& tokenizerLoader,
                                                              std::stop_token stop)
{
    requireFile(folder, "config.json");
    requireFile(folder, "tokenizer.json");
    checkCancellation(stop);
    std::shared_ptr<const Model> model = Model::load(folder, stop);
    checkCancellation(stop);
    std::shared_ptr<TextTokenizer> tokenizer;
    try {
        // Cancellation passes through unchanged; every other standard exception is reported as
        // tokenizerFailed with its message.
        tokenizer = tokenizerLoader.load(folder);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw ModelLoadError(ModelLoadError::Case::tokenizerFailed, QString::fromUtf8(error.what()));
    }
    // A loader may also signal failure by returning null, which must not reach the container.
    if (!tokenizer)
        throw ModelLoadError(ModelLoadError::Case::tokenizerFailed, QStringLiteral("no tokenizer"));
    checkCancellation(stop);
    return std::make_shared<LanguageModelContainer>(std::move(model), std::move(tokenizer));
}

QCoro::Task<std::shared_ptr<LanguageModelContainer>> ModelFactory::load(
    QString folder, std::shared_ptr<const TextTokenizerLoader> tokenizerLoader, std::stop_token stop,
    std::size_t cacheLimit)
{
    checkCancellation(stop);
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    // Checked before the cache limit is touched, so an incomplete folder leaves the limit alone.
    // loadNow checks again because it can be called directly.
    requireFile(path, "config.json");
    requireFile(path, "tokenizer.json");
    MemoryAccountant::shared().setCacheLimit(cacheLimit);
    if (!tokenizerLoader)
        tokenizerLoader = std::make_shared<ModelTokenizerLoader>();
    // The captured shared pointer keeps the loader alive for as long as the worker uses it.
    auto loading = runBlocking([path, tokenizerLoader, stop] { return loadNow(path, *tokenizerLoader, stop); });
    auto container = co_await std::move(loading);
    // A stop requested while the worker was finishing still wins: the loaded container is dropped.
    checkCancellation(stop);
    co_return container;
}

}  // namespace pellora
