#include "inference/engine/ModelFactory.h"

#include "inference/engine/ModelLoadError.h"
#include "inference/engine/RuntimeWorker.h"
#include "inference/tokenizer/ModelTokenizerLoader.h"
#include "platform/foundation/Error.h"

#include <QFile>

namespace pellora {

namespace {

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
    if (stop.stop_requested())
        throw CancellationError();
    std::shared_ptr<const Model> model = Model::load(folder, stop);
    if (stop.stop_requested())
        throw CancellationError();
    std::shared_ptr<TextTokenizer> tokenizer;
    try {
        tokenizer = tokenizerLoader.load(folder);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw ModelLoadError(ModelLoadError::Case::tokenizerFailed, QString::fromUtf8(error.what()));
    }
    if (!tokenizer)
        throw ModelLoadError(ModelLoadError::Case::tokenizerFailed, QStringLiteral("no tokenizer"));
    if (stop.stop_requested())
        throw CancellationError();
    return std::make_shared<LanguageModelContainer>(std::move(model), std::move(tokenizer));
}

QCoro::Task<std::shared_ptr<LanguageModelContainer>> ModelFactory::load(
    QString folder, std::shared_ptr<const TextTokenizerLoader> tokenizerLoader, std::stop_token stop,
    std::size_t cacheLimit)
{
    if (stop.stop_requested())
        throw CancellationError();
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    requireFile(path, "config.json");
    requireFile(path, "tokenizer.json");
    MemoryAccountant::shared().setCacheLimit(cacheLimit);
    if (!tokenizerLoader)
        tokenizerLoader = std::make_shared<ModelTokenizerLoader>();
    // Named lambda and task: g++ 12 destroys temporaries of a co_await expression twice.
    auto work = [path, tokenizerLoader, stop] { return loadNow(path, *tokenizerLoader, stop); };
    auto task = RuntimeWorker::run(std::move(work));
    auto container = co_await task;
    if (stop.stop_requested())
        throw CancellationError();
    co_return container;
}

}  // namespace pellora
