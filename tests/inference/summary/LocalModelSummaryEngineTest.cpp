/*
 * Drives the summary engine against a scripted runtime and checks retries, output caps, error
 * mapping, cancellation and the lifetime of the loaded model. Tests queue replies, start an
 * operation and then compare the folders, instructions and messages that the runtime recorded. To
 * look at the engine in the middle of an operation, a test sets a hold flag, waits until the
 * runtime is parked at its gate, acts, and releases it. Counters for dropped models and cache
 * clears show when memory is given back.
 */
#include "inference/summary/LocalModelSummaryEngine.h"

#include "inference/engine/GenerationError.h"
#include "inference/engine/ModelLoadError.h"
#include "inference/summary/SummaryArticleMessage.h"
#include "inference/summary/SummaryPromptPolicy.h"
#include "inference/template/ChatTemplateError.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TaskHandle.h"

#include "SummaryEngineTestSupport.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

using Failure = LocalSummaryFailure::Case;

// Records every call; hands out scripted replies; holds the load or each piece until released.
// Looks at no stop token itself, so the engine's own checks are what a test sees.
class ScriptedRuntime final : public LocalModelRuntime {
public:
    struct Reply {
        std::vector<std::string> pieces;
        std::exception_ptr failure;  // thrown after the pieces
        // Runs when the consumer asks for more after the first piece, so the engine has already
        // received that piece.
        std::function<void()> afterFirstPiece;
    };

    QCoro::Task<std::shared_ptr<LoadedModel>> load(QString folder, std::stop_token) override
    {
        // Recorded before any hold or failure, so the length of this list counts attempted loads,
        // including those that fail.
        folders.push_back(folder);
        if (holdLoad) {
            auto waiting = cue();
            co_await waiting;
        }
        // Checked after the hold. A failing load throws before a Model exists and therefore never
        // adds to the drop counter.
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        co_return std::make_shared<Model>(drops);
    }

    QCoro::AsyncGenerator<std::string> respond(std::shared_ptr<LoadedModel> model, std::string instructions,
                                               std::string message, std::stop_token) override
    {
        EXPECT_NE(model, nullptr);
        // The parameter hides the member of the same name, hence the explicit this.
        this->instructions.push_back(std::move(instructions));
        messages.push_back(std::move(message));
        // With nothing queued the reply stays empty: no pieces and no error.
        Reply reply;
        if (!replies.empty()) {
            reply = std::move(replies.front());
            replies.pop_front();
        }
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
            // Read again for every piece. A test that clears the flag before releasing lets the
            // rest of the reply run through; otherwise the next piece parks again.
            if (holdPieces) {
                auto waiting = cue();
                co_await waiting;
            }
            std::string piece = reply.pieces[i];
            co_yield piece;
            if (i == 0 && reply.afterFirstPiece)
                reply.afterFirstPiece();
        }
        if (reply.failure)
            std::rethrow_exception(reply.failure);
    }

    // Picks the peak by the number of resets so far and repeats the last entry when the list runs
    // out. With {300, 700, 500} the first three resets give 300, 700 and 500, and later ones 500.
    // An empty list gives 1.
    void resetPeakMemory() override
    {
        currentPeak = peaks.empty() ? 1 : peaks[std::min(peakResets, peaks.size() - 1)];
        ++peakResets;
    }
    std::size_t peakMemoryBytes() const override { return currentPeak; }
    void clearCache() override { ++cacheClears; }

    bool isWaiting() const { return gate_ && !gate_->isDone(); }
    // Call it just while isWaiting() is true, since the gate is dereferenced without a check. The
    // gate is moved out before it completes, so that a resumed coroutine which parks again can
    // store a new gate without having it wiped.
    void release()
    {
        auto gate = std::move(gate_);
        gate->complete();
    }

    // Stands for the loaded weights. Its destructor counts the moment the last owner lets go, and
    // the counter is shared so that it can outlive the runtime.
    struct Model final : LoadedModel {
        explicit Model(std::shared_ptr<int> drops) : drops(std::move(drops)) {}
        ~Model() override { ++*drops; }
        std::shared_ptr<int> drops;
    };

    std::vector<QString> folders;
    std::vector<std::string> instructions;
    std::vector<std::string> messages;
    std::deque<Reply> replies;
    std::exception_ptr loadFailure;
    bool holdLoad = false;
    bool holdPieces = false;
    std::vector<std::size_t> peaks;
    std::size_t peakResets = 0;
    std::size_t currentPeak = 0;
    int cacheClears = 0;
    std::shared_ptr<int> drops = std::make_shared<int>(0);

private:
    // Parks the caller on a fresh gate. The local pointer keeps that gate alive during the wait,
    // because release() takes it out of gate_.
    QCoro::Task<void> cue()
    {
        auto gate = std::make_shared<Completion<void>>();
        gate_ = gate;
        co_await gate->wait();
    }

    std::shared_ptr<Completion<void>> gate_;
};

const std::string plainSummary = "The new battery stores twice the energy of the old one.";

class LocalModelSummaryEngineTest : public ::testing::Test {
protected:
    // The engine looks for these two files before it calls the runtime. Their content is
    // irrelevant here, as the scripted runtime does not read the folder.
    void SetUp() override
    {
        FileSystem::writeAtomically(scratch_.file(u"config.json"_s), "{}");
        FileSystem::writeAtomically(scratch_.file(u"tokenizer.json"_s), "{}");
        engine_ = LocalModelSummaryEngine::create(scratch_.path(), runtime_);
    }

    // Queues a reply that is streamed in several pieces and ends without an error.
    void addReply(const std::string& text) { runtime_->replies.push_back({test::pieces(text), nullptr, {}}); }

    QString summarize(LocalSummaryEngine::Progress progress = {}, std::stop_token stop = {})
    {
        return test::awaitTask(engine_->summarize(u"Title"_s, test::englishText(300), SummaryLanguage::english,
                                                  std::move(progress), stop));
    }

    // Starts a plain summary as its own task.
    TaskHandle<QString> startSummary(std::stop_token stop = {})
    {
        // The task captures its own pointer to the engine instead of the fixture, so the engine
        // stays alive for as long as the callable does.
        auto engine = engine_;
        return TaskHandle<QString>::start([engine, stop] {
            return engine->summarize(u"Title"_s, test::englishText(300), SummaryLanguage::english, {}, stop);
        });
    }

    test::ScratchDirectory scratch_;
    std::shared_ptr<ScriptedRuntime> runtime_ = std::make_shared<ScriptedRuntime>();
    std::shared_ptr<LocalModelSummaryEngine> engine_;
};

}  // namespace

TEST_F(LocalModelSummaryEngineTest, RetriesWithTheRejectionUntilTheThirdReplyIsAccepted)
{
    const StructuredSummaryRequest request = test::summaryRequest(test::englishText(500));
    // Three replies for three attempts: prose is rejected as not JSON, four paragraphs are out of
    // range for this request, and one paragraph is accepted.
    addReply("Here is my summary of the article, written as plain prose without any structure.");
    addReply(test::structuredReply({"One.", "Two.", "Three.", "Four."}, "Science"));
    addReply(test::structuredReply({"The new battery stores twice the energy."}, "Science"));
    runtime_->peaks = {300, 700, 500};
    std::vector<int> progress;

    const StructuredSummary answer
        = test::awaitTask(engine_->summarizeStructured(request, [&](int count) { progress.push_back(count); }, {}));

    EXPECT_EQ(answer.tldr, u"The new battery stores twice the energy."_s);
    EXPECT_EQ(answer.category, u"Science"_s);
    EXPECT_EQ(answer.tags.size(), 3u);
    ASSERT_EQ(runtime_->instructions.size(), 3u);
    EXPECT_EQ(runtime_->instructions[0], SummaryPromptPolicy::structuredInstructions(request).toStdString());
    EXPECT_EQ(runtime_->instructions[1],
              SummaryPromptPolicy::structuredInstructions(request, StructuredOutputFailure::notJSON).toStdString());
    EXPECT_EQ(runtime_->instructions[2],
              SummaryPromptPolicy::structuredInstructions(request, StructuredOutputFailure::paragraphCountOutOfRange)
                  .toStdString());
    // Besides the whole prompt, the test checks that the reason for the last rejection really
    // appears in its text.
    const QString lastLine
        = SummaryPromptPolicy::rejectionReason(StructuredOutputFailure::paragraphCountOutOfRange, request);
    EXPECT_TRUE(QString::fromStdString(runtime_->instructions[2]).contains(lastLine));
    const std::string message = SummaryArticleMessage::prepare(request.title, request.text).json().toStdString();
    // Retries change the instructions; the article message is sent unaltered three times.
    EXPECT_EQ(runtime_->messages, std::vector<std::string>(3, message));
    // Progress starts again from zero at each attempt.
    int restarts = 0;
    // Each fall in the count marks a new attempt, so three attempts give two falls.
    for (std::size_t i = 1; i < progress.size(); ++i)
        restarts += progress[i] < progress[i - 1];
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(runtime_->peakResets, 3u);
    // The reported peak is the largest over all attempts, 700 from the second, not the 500 of the
    // last one.
    EXPECT_EQ(engine_->lastPeakMemoryBytes(), 700u);
    EXPECT_EQ(runtime_->folders.size(), 1u);
}

TEST_F(LocalModelSummaryEngineTest, ARejectedFinalReplyOrOneOverTheCapIsInvalidOutput)
{
    const StructuredSummaryRequest request = test::summaryRequest(test::englishText(600));
    // Over the structured cap: counts as notJSON and is asked again.
    runtime_->replies.push_back({std::vector<std::string>(61, std::string(100, 'x')), nullptr, {}});
    addReply("Still no object.");
    // Well-formed, but its category is "Cooking", while the accepted replies in these tests use
    // categories such as "Science". As the third attempt it ends the request.
    addReply(test::structuredReply({"Fine.", "Also fine."}, "Cooking"));
    std::vector<int> progress;
    EXPECT_EQ(test::failureOf([&] {
                  test::awaitTask(engine_->summarizeStructured(request, [&](int n) { progress.push_back(n); }, {}));
              }),
              Failure::invalidOutput);
    ASSERT_EQ(runtime_->instructions.size(), 3u);
    EXPECT_EQ(runtime_->instructions[1],
              SummaryPromptPolicy::structuredInstructions(request, StructuredOutputFailure::notJSON).toStdString());
    EXPECT_EQ(runtime_->instructions[2],
              SummaryPromptPolicy::structuredInstructions(request, StructuredOutputFailure::notJSON).toStdString());
    EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 6000);
    // Index 59 is the 60th piece, and 60 times 100 is 6,000: reaching the cap is allowed and
    // reported. The 61st piece would make 6,100 and is not reported.
    EXPECT_EQ(progress[59], 6000);

    // Not busy afterwards, and the model stayed loaded.
    addReply(plainSummary);
    EXPECT_EQ(summarize(), QString::fromStdString(plainSummary));
    EXPECT_EQ(runtime_->folders.size(), 1u);
    EXPECT_EQ(*runtime_->drops, 0);
}

TEST_F(LocalModelSummaryEngineTest, APlainReplyPastTheCapIsInvalidOutput)
{
    // 48 pieces of 100 characters make exactly 4,800, which is still allowed; the single "b" makes
    // 4,801 and fails the reply. It produces no progress report, so the list ends at 48 entries.
    std::vector<std::string> replyPieces(48, std::string(100, 'a'));
    replyPieces.push_back("b");
    runtime_->replies.push_back({replyPieces, nullptr, {}});
    std::vector<int> progress;
    EXPECT_EQ(test::failureOf([&] { summarize([&](int n) { progress.push_back(n); }); }), Failure::invalidOutput);
    ASSERT_EQ(progress.size(), 48u);
    EXPECT_EQ(progress.back(), 4800);

    runtime_->peaks = {4242};
    // Leading spaces, the trailing link and the blank lines are all removed before the summary is
    // returned.
    addReply("  " + plainSummary + " https://example.com/more \n\n\n");
    EXPECT_EQ(summarize(), QString::fromStdString(plainSummary));
    EXPECT_EQ(engine_->lastPeakMemoryBytes(), 4242u);
    // A reply in the wrong script is refused.
    addReply("これは日本語の要約です。");
    EXPECT_EQ(test::failureOf([&] { summarize(); }), Failure::invalidOutput);
}

TEST_F(LocalModelSummaryEngineTest, ProgressCountsCharactersOfTheWholeReply)
{
    runtime_->replies.push_back({{"The cafe", "\xCC\x81", " is open, it says."}, nullptr, {}});
    std::vector<int> progress;
    summarize([&](int n) { progress.push_back(n); });
    // The second piece is a lone combining accent that joins the "e" before it, so the total stays
    // at 8. The last piece adds 18 and gives 26. Adding up separate counts for each piece would
    // give 27.
    EXPECT_EQ(progress, (std::vector<int>{8, 8, 26}));
}

TEST_F(LocalModelSummaryEngineTest, UnloadDuringAGenerationWaitsForItsEnd)
{
    runtime_->holdPieces = true;
    addReply(plainSummary);
    const TaskHandle<QString> running = startSummary();
    ASSERT_TRUE(test::spinUntil([&] { return runtime_->isWaiting(); }));

    // Returns while the generation is still parked. If it waited for the generation, the test
    // would hang, because release() comes later.
    test::awaitTask(engine_->unload());
    EXPECT_EQ(*runtime_->drops, 0);
    EXPECT_EQ(runtime_->cacheClears, 0);
    // A second generation is turned away; load on the loaded model returns at once.
    EXPECT_EQ(test::failureOf([&] { summarize(); }), Failure::busy);
    EXPECT_EQ(test::failureOf([&] {
                  test::awaitTask(engine_->summarizeStructured(test::summaryRequest(test::englishText(50)), {}, {}));
              }),
              Failure::busy);
    // This load does not withdraw the pending unload: the model is still dropped once the
    // generation ends.
    test::awaitTask(engine_->load({}));

    // Cleared before the release, or the generation would park again at its next piece.
    runtime_->holdPieces = false;
    runtime_->release();
    EXPECT_EQ(test::awaitTask(running.value()), QString::fromStdString(plainSummary));
    EXPECT_EQ(*runtime_->drops, 1);
    EXPECT_EQ(runtime_->cacheClears, 1);
    // The two refused requests never reached the runtime.
    EXPECT_EQ(runtime_->instructions.size(), 1u);

    // The next generation loads again.
    addReply(plainSummary);
    summarize();
    EXPECT_EQ(runtime_->folders.size(), 2u);
    test::awaitTask(engine_->unload());
    EXPECT_EQ(*runtime_->drops, 2);
    EXPECT_EQ(runtime_->cacheClears, 2);
}

TEST_F(LocalModelSummaryEngineTest, CancellingWhileStreamingKeepsTheModel)
{
    runtime_->holdPieces = true;
    addReply(plainSummary);
    std::stop_source stop;
    const TaskHandle<QString> running = startSummary(stop.get_token());
    ASSERT_TRUE(test::spinUntil([&] { return runtime_->isWaiting(); }));
    // The runtime ignores its token and is parked, so the stop has no effect until the release
    // below lets the engine run its own check.
    stop.request_stop();
    runtime_->holdPieces = false;
    runtime_->release();
    EXPECT_THROW(test::awaitTask(running.value()), CancellationError);

    addReply(plainSummary);
    EXPECT_EQ(summarize(), QString::fromStdString(plainSummary));
    // One load and no drop: cancelling ends the generation but keeps the model for the next one.
    EXPECT_EQ(runtime_->folders.size(), 1u);
    EXPECT_EQ(*runtime_->drops, 0);
}

TEST_F(LocalModelSummaryEngineTest, AnyFailureOnceTheTokenStoppedIsACancellation)
{
    // The runtime stops after the piece and fails with an error of its own.
    std::stop_source stop;
    // The hook requests the stop after the first piece, then the runtime throws. The same error
    // without a stop is reported as generationFailed, so the state of the token decides the
    // outcome.
    runtime_->replies.push_back(
        {{"The"}, std::make_exception_ptr(GenerationError(GenerationError::Case::tokenizerFailed, u"stopped"_s)), [&] {
             stop.request_stop();
         }});
    EXPECT_THROW(summarize({}, stop.get_token()), CancellationError);
}

TEST_F(LocalModelSummaryEngineTest, RuntimeErrorsWhileGeneratingAreGenerationFailed)
{
    const std::vector<std::exception_ptr> failures = {
        std::make_exception_ptr(GenerationError(GenerationError::Case::tokenizerFailed, u"broken"_s)),
        std::make_exception_ptr(ChatTemplateError(ChatTemplateError::Case::raised, "no system turn")),
        std::make_exception_ptr(std::runtime_error("anything")),
    };
    // Each error is tried on the plain and the structured path, giving three times two, or six,
    // runtime calls. A retry after a failure would raise that number.
    for (const auto& failure : failures) {
        runtime_->replies.push_back({{"Half a"}, failure, {}});
        EXPECT_EQ(test::failureOf([&] { summarize(); }), Failure::generationFailed);
        runtime_->replies.push_back({{"{\"paragraphs\""}, failure, {}});
        EXPECT_EQ(test::failureOf(
                      [&] { test::awaitTask(engine_->summarizeStructured(test::summaryRequest(u"Text."_s), {}, {})); }),
                  Failure::generationFailed);
    }
    // No further attempt after a failure, and the engine is usable.
    EXPECT_EQ(runtime_->instructions.size(), 6u);
    addReply(plainSummary);
    EXPECT_EQ(summarize(), QString::fromStdString(plainSummary));
}

TEST_F(LocalModelSummaryEngineTest, InputIsCheckedBeforeTheModelIsLoaded)
{
    EXPECT_EQ(test::failureOf([&] {
                  test::awaitTask(engine_->summarize(u"Title"_s, u" \n\t \n"_s, SummaryLanguage::english, {}, {}));
              }),
              Failure::emptyInput);
    // Only characters the prompt filter removes.
    EXPECT_EQ(test::failureOf([&] {
                  // The text is not empty as a string, so the emptiness check has to look at what
                  // is left after filtering.
                  test::awaitTask(engine_->summarizeStructured(test::summaryRequest(u"\u200B\u2060 \uFEFF"_s), {}, {}));
              }),
              Failure::emptyInput);
    // The text is usable here but the second request argument is empty, which is reported as
    // invalid output instead of empty input.
    EXPECT_EQ(test::failureOf(
                  [&] { test::awaitTask(engine_->summarizeStructured(test::summaryRequest(u"Text."_s, {}), {}, {})); }),
              Failure::invalidOutput);
    EXPECT_TRUE(runtime_->folders.empty());
}

TEST_F(LocalModelSummaryEngineTest, AFolderWithoutItsTwoFilesIsUnavailableUntouched)
{
    for (const QString& missing : {u"tokenizer.json"_s, u"config.json"_s}) {
        test::ScratchDirectory folder;
        // Writes just the other of the two files, so each round lacks exactly one.
        FileSystem::writeAtomically(folder.file(missing == u"config.json"_s ? u"tokenizer.json"_s : u"config.json"_s),
                                    "{}");
        const auto engine = LocalModelSummaryEngine::create(folder.path(), runtime_);
        EXPECT_EQ(test::failureOf([&] { test::awaitTask(engine->load({})); }), Failure::modelUnavailable)
            << missing.toStdString();
        EXPECT_EQ(test::failureOf([&] {
                      test::awaitTask(engine->summarize(u"T"_s, u"Text."_s, SummaryLanguage::english, {}, {}));
                  }),
                  Failure::modelUnavailable);
    }
    // Both load and summarize fail before the runtime is asked for anything.
    EXPECT_TRUE(runtime_->folders.empty());
    EXPECT_EQ(runtime_->cacheClears, 0);
}

TEST_F(LocalModelSummaryEngineTest, LoadFailuresAreModelUnavailableAndLeaveNoModel)
{
    runtime_->loadFailure
        = std::make_exception_ptr(ModelLoadError(ModelLoadError::Case::invalidWeights, u"model.safetensors"_s));
    EXPECT_EQ(test::failureOf([&] { test::awaitTask(engine_->load({})); }), Failure::modelUnavailable);
    EXPECT_EQ(test::failureOf([&] { summarize(); }), Failure::modelUnavailable);
    runtime_->loadFailure = nullptr;
    test::awaitTask(engine_->load({}));
    test::awaitTask(engine_->load({}));
    // Three loads: two that failed and one that succeeded. The fourth request finds the model
    // already loaded and does not call the runtime.
    EXPECT_EQ(runtime_->folders, std::vector<QString>(3, scratch_.path()));
    EXPECT_EQ(*runtime_->drops, 0);
}

TEST_F(LocalModelSummaryEngineTest, ALoadInProgressTurnsOthersAwayAndHonoursUnloadAndCancellation)
{
    runtime_->holdLoad = true;
    // This reply stays queued, since the generation fails before it asks for one. The final
    // summary in this test takes it, and the identical reply added there is left over.
    addReply(plainSummary);
    const TaskHandle<QString> generation = startSummary();
    ASSERT_TRUE(test::spinUntil([&] { return runtime_->isWaiting(); }));
    // Loading is refused while another load is running, unlike loading when the model is already
    // there, which succeeds.
    EXPECT_EQ(test::failureOf([&] { test::awaitTask(engine_->load({})); }), Failure::busy);
    EXPECT_EQ(test::failureOf([&] { summarize(); }), Failure::busy);
    // A release asked for during the load takes effect when it ends: the generation finds no model.
    test::awaitTask(engine_->unload());
    runtime_->release();
    EXPECT_EQ(test::failureOf([&] { test::awaitTask(generation.value()); }), Failure::modelUnavailable);
    // The load did finish and create a model, which the pending unload then dropped before it
    // could be used.
    EXPECT_EQ(*runtime_->drops, 1);
    EXPECT_EQ(runtime_->cacheClears, 1);

    // A load cancelled meanwhile drops what it loaded.
    std::stop_source stop;
    auto engine = engine_;
    const TaskHandle<void> load
        = TaskHandle<void>::start([engine, token = stop.get_token()] { return engine->load(token); });
    // The hold flag is still set, so this second load parks as well and can be cancelled in the
    // middle.
    ASSERT_TRUE(test::spinUntil([&] { return runtime_->isWaiting(); }));
    stop.request_stop();
    runtime_->release();
    EXPECT_THROW(test::awaitTask(load.value()), CancellationError);
    EXPECT_EQ(*runtime_->drops, 2);
    runtime_->holdLoad = false;
    addReply(plainSummary);
    EXPECT_EQ(summarize(), QString::fromStdString(plainSummary));
    // The loads are the generation's, the cancelled one and the one behind the final summary.
    EXPECT_EQ(runtime_->folders.size(), 3u);
}

TEST_F(LocalModelSummaryEngineTest, ARunningOperationKeepsItsEngineAlive)
{
    runtime_->holdPieces = true;
    addReply(plainSummary);
    // A weak pointer observes the engine without keeping it alive.
    const std::weak_ptr<LocalModelSummaryEngine> alive = engine_;
    QCoro::Task<QString> running
        = engine_->summarize(u"Title"_s, test::englishText(100), SummaryLanguage::english, {}, {});
    ASSERT_TRUE(test::spinUntil([&] { return runtime_->isWaiting(); }));
    // Gives up the fixture's own reference. From here on the running operation is what keeps the
    // engine alive.
    engine_.reset();
    EXPECT_FALSE(alive.expired());
    runtime_->holdPieces = false;
    runtime_->release();
    EXPECT_EQ(test::awaitTask(std::move(running)), QString::fromStdString(plainSummary));
    // Once the operation ends the engine goes too and takes the model with it, without any call to
    // unload().
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(*runtime_->drops, 1);
}

TEST(LocalModelSummaryEngineRevisionTest, PlainPromptRevisionIsTheJapaneseOne)
{
    // Called on the class, so neither an engine nor a model folder is needed.
    EXPECT_EQ(LocalModelSummaryEngine::promptRevision(), u"ja-summary-2"_s);
}
