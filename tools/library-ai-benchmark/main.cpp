// pellora-library-ai-benchmark [--decode-steps N] [--keep DIR] | --pending-bookmarks
// --pending-bookmarks: processPendingBookmarks over 10,000 bookmarks, 1,000 eligible, with an
// instant summarizer (PendingBookmarksBenchmark.h); nothing else runs. Otherwise:
// summarize and classify of 8000-character English and Japanese articles through
// SystemModelSummarizer, the system-model stand-in and CpuLanguageModelBackend, on a random-weight
// model shaped like a 0.5-billion-parameter qwen2 at 4 bits with the qwen2 tokenizer fixture (the
// inference benchmark's model). Random weights never close a free string on their own, so each
// guided answer runs to the token cap unless the schema ends it first: the worst case of a real
// call. Printed per call: seconds, the ladder's attempts; per request: prompt tokens, answer
// snapshots (about one per decoded token) and decode tokens/s, and what ended the answer.
// (--decode-steps is accepted for the shared command line and not used.)
#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptor.h"
#include "PelloraKit/LibraryAI/SystemModelSummarizer.h"
#include "inference/systemmodel/CpuLanguageModelBackend.h"
#include "inference/tokenizer/ModelTokenizerLoader.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/Text.h"
#include "platform/languagemodel/LanguageModelSession.h"
#include "tools/benchmark-support/BenchmarkArticles.h"
#include "tools/library-ai-benchmark/PendingBookmarksBenchmark.h"
#include "tools/model-fixtures/BenchmarkModelFolder.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <unistd.h>

using namespace pellora;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Seconds on the steady clock, which does not jump when the system time is set.
double since(SteadyClock::time_point start)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The CPU backend, timing and counting each request.
class TimedBackend final : public LanguageModelBackend {
public:
    // The tokenizer only counts prompt tokens for the report; it should come from the same model
    // folder as the backend, or the counts will not match the model.
    TimedBackend(std::shared_ptr<CpuLanguageModelBackend> base, std::shared_ptr<TextTokenizer> tokenizer)
        : base_(std::move(base)), tokenizer_(std::move(tokenizer))
    {}
    LanguageModelAvailability availability() const override { return base_->availability(); }
    // Passes the base backend's snapshots through unchanged and prints one line when the stream
    // ends or fails with a GenerationError. If the consumer drops the stream early, or another
    // exception passes through, no line is printed.
    QCoro::AsyncGenerator<QString> stream(LanguageModelRequest request, std::stop_token stop) override
    {
        // Counted before the clock starts, so this extra tokenizing is not part of the request's
        // time.
        const std::size_t promptTokens = tokenizer_->encodeChat(CpuLanguageModelBackend::chatTurns(request), {}).size();
        const auto start = SteadyClock::now();
        std::optional<SteadyClock::time_point> first;
        std::size_t snapshots = 0;
        // Holds for a guided request that ends without an error. The other endings replace it
        // below.
        QString ending = QStringLiteral("schema (value whole)");
        auto texts = base_->stream(request, stop);
        try {
            // begin() and ++it give awaitables in QCoro. The iterator may be compared or read only
            // once they have been awaited, because that is when the next snapshot arrives.
            auto begin = texts.begin();
            auto it = co_await begin;
            while (it != texts.end()) {
                // Marks the end of the wait for the first snapshot, prompt processing included,
                // and the start of the decoding window.
                if (!first)
                    first = SteadyClock::now();
                ++snapshots;
                // The clock keeps running while the consumer handles the snapshot, so its work
                // counts in both the total and the decoding time.
                co_yield *it;
                auto advance = ++it;
                co_await advance;
            }
        } catch (const LanguageModelSession::GenerationError& error) {
            // A decodingFailure is shown as the token cap, the usual way for a guided answer to
            // break off here; other errors appear under their own case name.
            ending = error.caseName() == QStringLiteral("decodingFailure") ? QStringLiteral("token cap")
                                                                           : error.caseName();
            // Printed before the rethrow, so that a failed request has its line too. The caller
            // still receives the original error.
            report(promptTokens, start, first, snapshots, ending, request.schema.has_value());
            throw;
        }
        // Without a schema a normal end does not tell whether an end token or the cap stopped the
        // answer, so the line names both.
        if (!request.schema)
            ending = QStringLiteral("end token or cap");
        report(promptTokens, start, first, snapshots, ending, request.schema.has_value());
    }

private:
    // The rate divides all snapshots by the time since the first one: 101 snapshots with 10
    // seconds after the first print as 10.1 tokens/s.
    static void report(std::size_t promptTokens, SteadyClock::time_point start,
                       std::optional<SteadyClock::time_point> first, std::size_t snapshots, const QString& ending,
                       bool guided)
    {
        const double total = since(start);
        // With no snapshot the decoding time is 0, the rate prints as 0.0, and the wait for the
        // first snapshot is given as the whole request time.
        const double decode = first ? std::chrono::duration<double>(SteadyClock::now() - *first).count() : 0;
        std::printf("    request (%s): prompt %zu tokens, %.1f s, first snapshot after %.1f s, %zu snapshots, "
                    "%.1f tokens/s decoding; ended by %s\n",
                    guided ? "guided" : "free text", promptTokens, total,
                    first ? std::chrono::duration<double>(*first - start).count() : total, snapshots,
                    decode > 0 ? double(snapshots) / decode : 0.0, qPrintable(ending));
    }

    std::shared_ptr<CpuLanguageModelBackend> base_;
    std::shared_ptr<TextTokenizer> tokenizer_;
};

// Counts the ladder's attempts.
class CountingDiagnostics final : public ProcessingDiagnosticsRecording {
public:
    void record(const ProcessingDiagnosticsEvent& event, const ProcessingDiagnosticsContext&) override
    {
        // The recorder receives other kinds of event as well; those are ignored and do not raise
        // the count.
        if (const auto* attempt = std::get_if<ProcessingDiagnosticsEvent::LadderAttempted>(&event.payload)) {
            ++attempts;
            std::printf("    attempt: %s over %lld characters, %s\n", qPrintable(toRaw(attempt->attempt.mode)),
                        static_cast<long long>(attempt->attempt.inputCharacters),
                        qPrintable(toRaw(attempt->attempt.outcome)));
        }
    }
    int attempts = 0;
};

const QStringList categories = {QStringLiteral("Technology"), QStringLiteral("Science"), QStringLiteral("Politics"),
                                QStringLiteral("Culture"), QStringLiteral("Other")};

// Summarizes and then classifies the same text, and discards the answers, since only time,
// attempts and outcome are reported.
void run(const char* name, const QString& text)
{
    for (const bool classifying : {false, true}) {
        std::printf("%s %s:\n", name, classifying ? "classify" : "summarize");
        // A new recorder and summarizer for each pass, so the attempts start from 0 and none carry
        // over from the pass before.
        auto diagnostics = std::make_shared<CountingDiagnostics>();
        SystemModelSummarizer summarizer(diagnostics);
        const auto start = SteadyClock::now();
        QString outcome = QStringLiteral("answered");
        try {
            if (classifying)
                blockingWait(summarizer.classify(QStringLiteral("Transit budget approved"), text, categories,
                                                 ProcessingDiagnosticsContext::none(), {}));
            else
                blockingWait(summarizer.summarize(QStringLiteral("Transit budget approved"), text, categories,
                                                  ProcessingDiagnosticsContext::none(), {}));
        } catch (const SummarizerError& error) {
            // A SummarizerError is a result to print, and the next pass still runs. Other
            // exceptions leave run and end the program through the handler in main.
            outcome = error.caseName() + QStringLiteral(" (") + error.message() + QStringLiteral(")");
        }
        std::printf("  %.1f s, %d ladder attempts, %s\n\n", since(start), diagnostics->attempts, qPrintable(outcome));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes each line appear as it is finished even when the output goes to a pipe
    // or file, which matters when single requests take long.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Matches only as the sole argument; combined with others, it goes to the parser below.
    if (argc == 2 && std::string_view(argv[1]) == "--pending-bookmarks")
        return runPendingBookmarksBenchmark();
    const auto arguments = fixtures::BenchmarkModelFolder::parse(argc, argv, 128);
    if (!arguments)
        return 2;
    // A reference into arguments, which therefore has to stay alive until the runs are over.
    const std::filesystem::path& folder = arguments->path();
    fixtures::ModelFixtureOptions options = fixtures::halfBillionQwen2Options();
    // The fixture lists no end-of-sequence ids, so a token drawn by chance from random weights
    // does not cut an answer short by that route.
    options.eosTokenIds = {};
    options.writeTokenizer = true;
    options.tokenizerSource = std::filesystem::path(PELLORA_TOKENIZER_FIXTURES) / "qwen2";
    // Only the presence of the weights file is checked. After a change to the options, a folder
    // kept from an earlier run has to be emptied, or the old model is measured.
    if (!std::filesystem::exists(folder / "model.safetensors")) {
        std::printf("writing the synthetic model to %s ...\n", folder.c_str());
        fixtures::writeModelFixture(folder, options);
    }
    // Preset to 0, so the line below prints 0.0 if the load cannot be read.
    double load[1] = {0};
    getloadavg(load, 1);
    // This text is fixed and not taken from the options, so it must be changed along with them.
    std::printf("model: qwen2 shape, 24 layers, hidden 896, vocab 151936, 4-bit group 64; qwen2 tokenizer fixture\n");
    std::printf("load average before the runs: %.1f on %ld cores (other work on the machine slows the runs)\n\n",
                load[0], sysconf(_SC_NPROCESSORS_ONLN));
    try {
        const QString path = QFile::decodeName(folder.c_str());
        auto cpu = blockingWait(
            CpuLanguageModelBackend::create([path] { return path; }, SystemMonotonicClock::suspending()));
        auto backend = std::make_shared<TimedBackend>(cpu, ModelTokenizerLoader().load(folder));
        // Must come before the runs: the summarizers in run are given no backend and rely on the
        // system default. With the wrapper installed here, their requests are timed.
        SystemLanguageModel::installDefaultBackend(backend);
        if (!SystemLanguageModel::defaultModel()->isAvailable()) {
            std::fprintf(stderr, "the model folder is not usable here\n");
            return 1;
        }
        run("English", BenchmarkArticles::english());
        run("Japanese", BenchmarkArticles::japanese());
        // Takes the wrapper out of the global default before main returns, so that the default no
        // longer holds on to the model.
        SystemLanguageModel::installDefaultBackend(nullptr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
