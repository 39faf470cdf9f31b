// pellora-summary-engine-benchmark [--decode-steps N] [--keep DIR]
// One structured request per language (8000-character English and Japanese articles) through
// LocalModelSummaryEngine on the CPU runtime, on a random-weight model shaped like a
// 0.5-billion-parameter qwen2 at 4 bits (as pellora-inference-benchmark) with the qwen2 tokenizer
// fixture. Random weights never give an acceptable answer, so every request runs all three
// attempts to the token cap: the worst case of a real job. Printed per attempt: prompt tokens and
// seconds; per language: lastPeakMemoryBytes, then the first attempt's prompt again on its own,
// step by step: prefill seconds and decode tokens/s over the first `--decode-steps` tokens (128).
// The model is written to a private scratch folder and removed afterwards (unless --keep).
#include "inference/engine/GenerationLoop.h"
#include "inference/engine/ModelFactory.h"
#include "inference/summary/CpuLocalModelRuntime.h"
#include "inference/summary/LocalModelSummaryEngine.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "inference/tokenizer/ModelTokenizerLoader.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Text.h"
#include "tools/benchmark-support/BenchmarkArticles.h"
#include "tools/model-fixtures/BenchmarkModelFolder.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

using namespace pellora;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Seconds with their fraction. The steady clock never runs backwards, so a change of the system
// time during a long run cannot distort a figure.
double since(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The folder's tokenizer, keeping the prompt of every conversation.
class PromptRecorder final : public TextTokenizer {
public:
    explicit PromptRecorder(std::shared_ptr<TextTokenizer> base) : base_(std::move(base)) {}
    // The base tokenizer encodes before the lock is taken, so the mutex covers just the append.
    // The ids are stored as a copy and returned unchanged: the engine sees what it would see
    // without the recorder.
    std::vector<std::int32_t> encodeChat(const std::vector<ChatTurn>& turns,
                                         const nlohmann::ordered_json& extraContext) const override
    {
        auto ids = base_->encodeChat(turns, extraContext);
        const std::lock_guard lock(mutex_);
        prompts_.push_back(ids);
        return ids;
    }
    std::string decode(const std::vector<std::int32_t>& ids) const override { return base_->decode(ids); }
    std::vector<std::int32_t> eosTokenIds() const override { return base_->eosTokenIds(); }
    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex.
    std::vector<std::vector<std::int32_t>> prompts() const
    {
        const std::lock_guard lock(mutex_);
        return prompts_;
    }

private:
    std::shared_ptr<TextTokenizer> base_;
    // Mutable, like the list it guards, because encodeChat is const in the interface and still has
    // to record.
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::int32_t>> prompts_;
};

// Gives run() a way to the tokenizer that is created deep inside the runtime: run() keeps the
// loader and reads its recorder after the request. The recorder is null until load has been
// called, and a further load replaces it with an empty one.
class RecordingLoader final : public TextTokenizerLoader {
public:
    std::shared_ptr<TextTokenizer> load(const std::filesystem::path& folder) const override
    {
        recorder = std::make_shared<PromptRecorder>(ModelTokenizerLoader().load(folder));
        return recorder;
    }
    mutable std::shared_ptr<PromptRecorder> recorder;
};

// The CPU runtime, timing each reply from the call to its end.
class TimedRuntime final : public LocalModelRuntime {
public:
    explicit TimedRuntime(std::shared_ptr<const TextTokenizerLoader> loader) : base_(std::move(loader)) {}
    QCoro::Task<std::shared_ptr<LoadedModel>> load(QString folder, std::stop_token stop) override
    {
        return base_.load(std::move(folder), std::move(stop));
    }
    // A coroutine that passes the pieces on one by one. Its parameters are taken by value because
    // the body goes on after the call has returned, when references to the caller's arguments
    // could dangle. The time includes whatever the consumer does between pieces, since this body
    // is suspended at co_yield meanwhile.
    QCoro::AsyncGenerator<std::string> respond(std::shared_ptr<LoadedModel> model, std::string instructions,
                                               std::string message, std::stop_token stop) override
    {
        const auto start = SteadyClock::now();
        auto pieces = base_.respond(std::move(model), std::move(instructions), std::move(message), std::move(stop));
        // Both begin() and ++ give something to await, as the next piece may not have been
        // generated yet. The iterator may be compared with end() or read only after that wait.
        auto first = pieces.begin();
        auto it = co_await first;
        while (it != pieces.end()) {
            co_yield *it;
            auto advance = ++it;
            co_await advance;
        }
        // Reached only when the reply has been read to its end. A reply that throws, or that the
        // consumer drops early, adds no entry.
        attemptSeconds.push_back(since(start));
        // The size after the append is the attempt's number. It starts at 1 for each language
        // because run() makes a new runtime each time.
        std::printf("  attempt %zu: %.1f s\n", attemptSeconds.size(), attemptSeconds.back());
    }
    void resetPeakMemory() override { base_.resetPeakMemory(); }
    std::size_t peakMemoryBytes() const override { return base_.peakMemoryBytes(); }
    void clearCache() override { base_.clearCache(); }

    std::vector<double> attemptSeconds;

private:
    CpuLocalModelRuntime base_;
};

// Measures one language in two passes: first the whole request through the engine, then the first
// recorded prompt through a bare GenerationLoop. The second pass depends on the first, which
// supplies the prompt exactly as the engine built it.
void run(const char* name, const QString& folder, SummaryLanguage language, const QString& text,
         std::size_t decodeSteps)
{
    std::printf("%s:\n", name);
    const auto loader = std::make_shared<RecordingLoader>();
    const auto runtime = std::make_shared<TimedRuntime>(loader);
    const auto engine = LocalModelSummaryEngine::create(folder, runtime);
    const auto loadStart = SteadyClock::now();
    // Loading is waited for and timed on its own, so the request's seconds below do not contain
    // it.
    blockingWait(engine->load({}));
    const double loadSeconds = since(loadStart);

    const StructuredSummaryRequest request{.title = QStringLiteral("Transit budget approved"),
                                           .text = text,
                                           .task = StructuredSummaryRequest::Task::summary(false),
                                           .summaryLanguage = language,
                                           .tagLanguage = language,
                                           .categories = {QStringLiteral("Technology"), QStringLiteral("Science"),
                                                          QStringLiteral("Politics"), QStringLiteral("Culture"),
                                                          QStringLiteral("Other")},
                                           .fallbackCategory = QStringLiteral("Other")};
    const auto start = SteadyClock::now();
    // Stays "accepted" unless the engine throws LocalSummaryFailure, which is an expected result
    // here and only changes the printed word. Any other exception leaves run() and ends the
    // benchmark in main.
    QString outcome = QStringLiteral("accepted");
    try {
        blockingWait(engine->summarizeStructured(request, {}, {}));
    } catch (const LocalSummaryFailure& failure) {
        outcome = failure.caseName();
    }
    const double total = since(start);
    // One prompt is recorded per encoded conversation, so the size of this list serves as the
    // number of attempts.
    const auto prompts = loader->recorder->prompts();
    std::printf("  load %.2f s; request %.1f s over %zu attempts (%s); lastPeakMemoryBytes %zu (%.1f MB)\n",
                loadSeconds, total, prompts.size(), qPrintable(outcome), engine->lastPeakMemoryBytes(),
                double(engine->lastPeakMemoryBytes()) / 1e6);
    for (std::size_t i = 0; i < prompts.size(); ++i)
        std::printf("  attempt %zu prompt: %zu tokens\n", i + 1, prompts[i].size());
    // The engine is done with the model before the same folder is loaded again below.
    blockingWait(engine->unload());

    // The first attempt's prompt again, step by step, to split prefill from decode.
    const auto container = ModelFactory::loadNow(QFile::encodeName(folder).toStdString(), ModelTokenizerLoader(), {});
    GenerationLoop loop(container->model(), prompts.front(), container->stopTokenIds());
    const auto prefillStart = SteadyClock::now();
    loop.prefill({});
    const double prefill = since(prefillStart);
    const auto decodeStart = SteadyClock::now();
    std::size_t tokens = 0;
    // The limit is tested first, so no token beyond it is decoded. The loop may end sooner if
    // next() gives nothing; the rate stays right because it divides by the tokens counted, not by
    // decodeSteps.
    while (tokens < decodeSteps && loop.next())
        ++tokens;
    const double decode = since(decodeStart);
    // Prefill and decode are rated apart, each by its own tokens and seconds: 128 tokens decoded
    // in 16 s print as 8.0 tokens/s, however long the prompt took.
    std::printf("  prefill of %zu tokens: %.2f s (%.0f tokens/s); decode: %zu tokens in %.1f s (%.1f tokens/s)\n",
                prompts.front().size(), prefill, double(prompts.front().size()) / prefill, tokens, decode,
                double(tokens) / decode);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Figures appear as they are measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto arguments = fixtures::BenchmarkModelFolder::parse(argc, argv, 128);
    if (!arguments)
        return 2;
    const std::filesystem::path& folder = arguments->path();
    const std::size_t decodeSteps = arguments->decodeSteps();
    // These options matter only when the model is written below; for a folder that already holds
    // one they change nothing.
    fixtures::ModelFixtureOptions options = fixtures::halfBillionQwen2Options();
    options.eosTokenIds = {};
    options.writeTokenizer = true;
    options.tokenizerSource = std::filesystem::path(PELLORA_TOKENIZER_FIXTURES) / "qwen2";
    // The weights file alone decides whether the folder is filled, so a folder kept from an
    // earlier run is used again as it stands.
    if (!std::filesystem::exists(folder / "model.safetensors")) {
        std::printf("writing the synthetic model to %s ...\n", folder.c_str());
        fixtures::writeModelFixture(folder, options);
    }
    // Starts at 0, which is what gets printed if the system gives no load average.
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("model: qwen2 shape, 24 layers, hidden 896, vocab 151936, 4-bit group 64; qwen2 tokenizer fixture\n");
    std::printf("load average before the runs: %.1f on %ld cores (other work on the machine slows the runs)\n\n",
                load[0], sysconf(_SC_NPROCESSORS_ONLN));
    const QString path = QFile::decodeName(folder.c_str());
    // Catching here lets main return normally, so its locals are destroyed; an uncaught exception
    // may end the process without that. If the English run throws, the Japanese one is skipped.
    try {
        run("English", path, SummaryLanguage::english, BenchmarkArticles::english(), decodeSteps);
        run("Japanese", path, SummaryLanguage::japanese, BenchmarkArticles::japanese(), decodeSteps);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
