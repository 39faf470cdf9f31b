/*
 * Runs the CPU language model backend against small model folders written to a scratch directory,
 * and checks what it reports about a folder and what it streams for a prompt. A test points the
 * fixture's folder at a path, writes a model there and then creates the backend, which reads the
 * folder setting, the memory figure and the clock through the fixture. Scripted models prefer a
 * known answer, so a test can tell what the model wrote from what the schema guide forced. Answers
 * arrive as growing snapshots that are gathered into a list, and failures surface as exceptions
 * from the awaited task.
 */
#include "inference/systemmodel/CpuLanguageModelBackend.h"

#include "inference/summary/StructuredSummaryRequest.h"
#include "inference/summary/SystemModelSummaryEngine.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/languagemodel/LanguageModelSession.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include "SchemaCheck.h"
#include "tests/fixtures/inference/TokenizerTestSupport.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

using namespace pellora;
using Reason = LanguageModelAvailability::UnavailableReason;
using GenerationFailure = LanguageModelSession::GenerationError;

namespace {

// Encodes the name the way Qt does for its own file calls, so QFile and std::filesystem reach the
// same file.
std::filesystem::path toPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// News is a prefix of Newsletter, so after those four letters a guided answer may either close the
// string or go on.
const std::vector<QString> categories = {"News", "Newsletter", "Other"};

StructuredSummaryRequest request(std::vector<QString> offered = categories)
{
    return StructuredSummaryRequest{.title = "A title",
                                    .text = "Some text of an article.",
                                    .task = StructuredSummaryRequest::Task::summary(false),
                                    .summaryLanguage = SummaryLanguage::english,
                                    .tagLanguage = SummaryLanguage::english,
                                    .categories = std::move(offered),
                                    .fallbackCategory = std::nullopt};
}

// The schema the summary engine itself builds, so these tests guide the backend with the
// production shape rather than a copy.
GenerationSchema articleSchema(std::vector<QString> offered = categories)
{
    return SystemModelSummaryEngine::makeSchema(request(std::move(offered)));
}

// The expected shape, built apart from makeSchema. Checking answers against this one means that a
// mistake in the engine's schema cannot hide by appearing on both sides.
nlohmann::json handSchema(const std::vector<QString>& offered = categories)
{
    std::vector<std::string> names;
    for (const auto& name : offered)
        names.push_back(name.toStdString());
    return test::articleResultSchema(names, 1);
}

// Reads a stream to its end; `afterSnapshot` runs after each snapshot with their count so far.
QCoro::Task<std::vector<QString>> collect(QCoro::AsyncGenerator<QString> stream,
                                          std::function<void(std::size_t)> afterSnapshot = {})
{
    // An exception from the stream leaves through the co_await and drops the snapshots gathered so
    // far, so tests of failures see only the error unless they count in the callback.
    std::vector<QString> snapshots;
    auto first = stream.begin();
    auto it = co_await first;
    while (it != stream.end()) {
        snapshots.push_back(*it);
        // The default callback is an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (afterSnapshot)
            afterSnapshot(snapshots.size());
        // The next value is asked for only after the callback has run, so a stop requested in the
        // callback is already in place when the backend takes its next step.
        auto next = ++it;
        co_await next;
    }
    co_return snapshots;
}

// Each snapshot extends the one before it and holds whole characters only.
void expectGrowingWholeSnapshots(const std::vector<QString>& snapshots)
{
    ASSERT_FALSE(snapshots.empty());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        // U+FFFD is what decoding puts in place of broken UTF-8, so finding it means a snapshot
        // was cut inside a character.
        EXPECT_FALSE(snapshots[i].contains(QChar(0xFFFD))) << i;
        EXPECT_EQ(snapshots[i].toUtf8(), QString::fromUtf8(snapshots[i].toUtf8()).toUtf8());
        if (i > 0) {
            EXPECT_TRUE(snapshots[i].startsWith(snapshots[i - 1])) << i;
            // startsWith also accepts an equal string, so this size check is what rejects a
            // snapshot that adds nothing.
            EXPECT_GT(snapshots[i].size(), snapshots[i - 1].size()) << i;
        }
    }
}

// Holds the state the backend reads through callbacks. A test can change folder, memory or the
// clock after creating the backend, and later calls to the callbacks see the new values.
class CpuLanguageModelBackendTest : public ::testing::Test {
protected:
    QString modelFolder(const char* name) const { return scratch.path() + "/" + name; }

    // Waits for the asynchronous creation to finish. The callbacks capture this, so a backend must
    // not call them once the fixture is gone.
    std::shared_ptr<CpuLanguageModelBackend> makeBackend()
    {
        return test::awaitTask(CpuLanguageModelBackend::create(
            [this] { return folder; }, clock, [this]() -> std::optional<std::uint64_t> { return memory; }));
    }

    // Writes a model that favours the given answer token by token. The guide or the token cap can
    // still make the output differ from it.
    void writeScripted(const QString& path, const std::string& answer)
    {
        fixtures::writeScriptedModelFixture(toPath(path), answer, "qwen2");
    }

    // Runs one guided generation to its end and returns its snapshots, the last being the whole
    // answer. The schema is included in the prompt here, so it takes up context; tests that need
    // it left out, or need a stop token, call streamJson themselves.
    std::vector<QString> generate(CpuLanguageModelBackend& backend, GenerationSchema schema, QString prompt = "Hello",
                                  GenerationOptions options = {})
    {
        return test::awaitTask(
            collect(backend.streamJson("Summarise.", std::move(prompt), std::move(schema), true, options, {})));
    }

    // Runs after the test's local backend is destroyed but before the fixture's members are, so
    // callbacks that run in these turns still find them.
    void TearDown() override { test::spinTurns(); }

    test::ScratchDirectory scratch;
    ManualMonotonicClock clock;
    QString folder;
    // 64 GiB, ample for these models. The cast comes before the shift because shifting a plain int
    // that far would overflow.
    std::optional<std::uint64_t> memory = std::uint64_t(64) << 30;
};

}  // namespace

namespace {

// Writes each message between its role header and an end marker. The open assistant header comes
// last, and only when a generation prompt is asked for, so that the model continues with its
// reply.
const std::string chatML = "{% for message in messages %}<|im_start|>{{ message['role'] }}\n"
                           "{{ message['content'] }}<|im_end|>\n{% endfor %}"
                           "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}";

// A model folder whose tokenizer carries `chatTemplate`, or none.
void writeWithTemplate(const QString& path, const fixtures::ModelFixtureOptions& options,
                       std::optional<std::string> chatTemplate = chatML)
{
    // The fixture goes first, so the tokenizer_config.json written below is the one that stands.
    fixtures::writeModelFixture(toPath(path), options);
    nlohmann::json config = nlohmann::json::object();
    // Without a template the file is still written, as an empty object, so the missing key is what
    // gets tested and not a missing file.
    if (chatTemplate)
        config["chat_template"] = *chatTemplate;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a backend looks at it.
    std::ofstream(toPath(path) / "tokenizer_config.json") << config.dump();
}

}  // namespace

// Each row builds one folder and names the verdict expected straight after creation. Nothing at
// the path, a plain file and an empty folder count as not enabled; a model that is there but
// cannot be used counts as not eligible.
TEST_F(CpuLanguageModelBackendTest, AvailabilityOfEachKindOfFolder)
{
    const auto tiny = [](fixtures::ModelFixtureOptions options = {}) {
        options.modelType = "qwen2";
        return options;
    };
    struct Case {
        const char* why;
        std::function<void(const QString&)> make;
        LanguageModelAvailability expected;
        // Rows give a figure only when memory is the point: the row with too little has 64 KiB,
        // the others keep this default.
        std::optional<std::uint64_t> memory = std::uint64_t(64) << 30;
    };
    const auto unavailable = LanguageModelAvailability::unavailable;
    const std::vector<Case> cases = {
        {"no folder", [](const QString&) {}, unavailable(Reason::notEnabled)},
        {"a file, not a folder", [](const QString& path) { std::ofstream(toPath(path)) << "x"; },
         unavailable(Reason::notEnabled)},
        {"an empty folder", [](const QString& path) { QDir().mkpath(path); }, unavailable(Reason::notEnabled)},
        {"an unknown family",
         [&](const QString& path) {
             // A complete model is written first and only its config replaced, so the other files
             // are in place when the family is judged.
             fixtures::writeModelFixture(toPath(path), tiny());
             std::ofstream(toPath(path) / "config.json") << R"({"model_type":"gpt2","hidden_size":64})";
         },
         unavailable(Reason::deviceNotEligible)},
        {"a weight type the runtime lacks",
         [&](const QString& path) {
             writeWithTemplate(path, tiny());
             // A safetensors file is an 8-byte little-endian header length, the JSON header, then
             // the data. One F64 value takes 8 bytes, which matches the offsets 0 to 8 and the 8
             // bytes appended below, so the file is well formed and only the type is unsupported.
             const std::string header = R"({"w":{"dtype":"F64","shape":[1],"data_offsets":[0,8]}})";
             std::ofstream file(toPath(path) / "model.safetensors", std::ios::binary);
             const std::uint64_t length = header.size();
             file.write(reinterpret_cast<const char*>(&length), 8);
             file << header << std::string(8, '\0');
         },
         unavailable(Reason::deviceNotEligible)},
        {"no tokenizer",
         [&](const QString& path) {
             auto options = tiny();
             options.writeTokenizer = false;
             fixtures::writeModelFixture(toPath(path), options);
         },
         unavailable(Reason::deviceNotEligible)},
        {"a tokenizer without a chat template",
         [&](const QString& path) { writeWithTemplate(path, tiny(), std::nullopt); },
         unavailable(Reason::deviceNotEligible)},
        {"a chat template that refuses a system turn",
         [&](const QString& path) {
             // The template raises as soon as it meets a system message. The backend puts its
             // instructions in a system turn, so such a model cannot be prompted.
             writeWithTemplate(path, tiny(),
                               "{% for message in messages %}{% if message['role'] == 'system' %}"
                               "{{ raise_exception('System role not supported') }}{% endif %}"
                               "{{ message['content'] }}{% endfor %}");
         },
         unavailable(Reason::deviceNotEligible)},
        {"too little memory", [&](const QString& path) { writeWithTemplate(path, tiny()); },
         unavailable(Reason::deviceNotEligible), 64 * 1024},
        {"a usable model", [&](const QString& path) { writeWithTemplate(path, tiny()); },
         LanguageModelAvailability::available()},
        {"a link to a usable model",
         [&](const QString& path) {
             // The model lives beside the tested path, and the path itself is only a symbolic link
             // to it.
             writeWithTemplate(path + ".target", tiny());
             std::filesystem::create_directory_symlink(toPath(path + ".target"), toPath(path));
         },
         LanguageModelAvailability::available()},
    };
    int n = 0;
    for (const auto& [why, make, expected, available] : cases) {
        // Folder, contents and memory must all be set before the backend is created, as creation
        // already judges them. The counter gives every row its own path, so no files carry over.
        folder = modelFolder(("case" + std::to_string(n++)).c_str());
        make(folder);
        memory = available;
        const auto backend = makeBackend();
        EXPECT_EQ(backend->availability(), expected) << why;
        // Judging a folder must not load the weights, even when the verdict is that the model is
        // usable.
        EXPECT_FALSE(backend->isModelLoaded()) << why;
    }
}

// Covers changes under a living backend: a file removed, the setting pointed elsewhere, and a
// model appearing at a path that was empty.
TEST_F(CpuLanguageModelBackendTest, AChangedFolderIsJudgedAgainWithoutBlocking)
{
    folder = modelFolder("model");
    writeScripted(folder, R"({"x":1})");
    const auto backend = makeBackend();
    ASSERT_TRUE(backend->availability().isAvailable());

    QFile::remove(folder + "/tokenizer.json");
    // The first call after the change does not wait for a new verdict; it answers modelNotReady
    // while the folder is judged again.
    EXPECT_EQ(backend->availability(), LanguageModelAvailability::unavailable(Reason::modelNotReady));
    // Polls until the interim answer is gone, since the new verdict arrives in later event loop
    // turns.
    ASSERT_TRUE(test::spinUntil([&] { return backend->availability().unavailableReason() != Reason::modelNotReady; }));
    EXPECT_EQ(backend->availability(), LanguageModelAvailability::unavailable(Reason::deviceNotEligible));

    // Another folder named by the setting.
    folder = modelFolder("other");
    // A path with nothing at it needs no such interim answer and is reported at once.
    EXPECT_EQ(backend->availability(), LanguageModelAvailability::unavailable(Reason::notEnabled));
    writeScripted(folder, R"({"x":1})");
    ASSERT_TRUE(test::spinUntil([&] { return backend->availability().isAvailable(); }));
}

TEST_F(CpuLanguageModelBackendTest, GuidedAnswerOfAModelWhoseOwnAnswerIsNotJson)
{
    // Prose first, then an object with two tags where three are needed, then more prose: the
    // guide forces the opening brace, follows the model where it may, adds the missing tag and
    // stops at the closing brace.
    const std::string answer = "Sure! Here it is: "
                               R"({"paragraphs":["A short summary."],"category":"Newsletter","tags":[)"
                               R"({"name":"alpha","aliases":[]},{"name":"beta","aliases":["b"]}]} Bye.)";
    // Guards the test's premise: the raw script is not JSON, so a valid result can only come from
    // the guide.
    ASSERT_FALSE(nlohmann::json::accept(answer));
    folder = modelFolder("scripted");
    writeScripted(folder, answer);
    const auto backend = makeBackend();

    const auto snapshots = generate(*backend, articleSchema());
    expectGrowingWholeSnapshots(snapshots);
    const auto value = nlohmann::json::parse(snapshots.back().toStdString());
    EXPECT_EQ(test::schemaMismatch(value, handSchema()), "") << snapshots.back().toStdString();
    // The script holds two tags, so the third has to come from the guide enforcing the schema's
    // minimum.
    EXPECT_GE(value["tags"].size(), 3u);
    EXPECT_TRUE(backend->isModelLoaded());

    // The same bytes again.
    EXPECT_EQ(generate(*backend, articleSchema()).back(), snapshots.back());
}

TEST_F(CpuLanguageModelBackendTest, FollowsTheModelAndEndsWithTheValue)
{
    const std::string json = R"({"paragraphs":["First.","Second."],"category":"News","tags":[)"
                             R"({"name":"a","aliases":[]},{"name":"b","aliases":["x","y"]},)"
                             R"({"name":"c","aliases":[]}]})";
    folder = modelFolder("scripted");
    writeScripted(folder, json + "\n\nThat is all.");
    const auto backend = makeBackend();
    // The script already satisfies the schema, so the guide must change no byte of it and only
    // drop the text after the closing brace.
    EXPECT_EQ(generate(*backend, articleSchema()).back().toStdString(), json);
}

TEST_F(CpuLanguageModelBackendTest, AModelThatWantsToEndEarlyStillGivesAWholeValue)
{
    // The model's end token ranks first right after the first paragraph.
    folder = modelFolder("scripted");
    // The script closes the paragraphs array but not the object, so category and tags are still
    // owed when the model wants to stop.
    writeScripted(folder, R"({"paragraphs":["Short."])");
    const auto backend = makeBackend();
    const auto value = nlohmann::json::parse(generate(*backend, articleSchema()).back().toStdString());
    EXPECT_EQ(test::schemaMismatch(value, handSchema()), "");
    // Meeting the schema is not enough; the part the model did write has to survive.
    EXPECT_EQ(value["paragraphs"][0], "Short.");
}

TEST_F(CpuLanguageModelBackendTest, SnapshotsNeverSplitACharacter)
{
    // Off its script the model picks byte tokens, so the only choice is spelled a byte at a time.
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"paragraphs":["x"],"category":"Other")");
    const auto backend = makeBackend();
    // The script's category is not on offer here, which forces the model off its script. The six
    // characters take three UTF-8 bytes each, so 12 of the 18 byte positions fall inside a
    // character, where a snapshot must not end.
    const std::vector<QString> offered = {"日本語の記事"};
    const auto snapshots = generate(*backend, articleSchema(offered));
    expectGrowingWholeSnapshots(snapshots);
    EXPECT_EQ(nlohmann::json::parse(snapshots.back().toStdString())["category"], "日本語の記事");
}

TEST_F(CpuLanguageModelBackendTest, PromptsThatLeaveNoRoomForTheAnswerExceedTheContext)
{
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"x":1})");
    const auto backend = makeBackend();
    // Byte tokens: one per character of the prompt.
    const QString prompt(3000, 'a');
    try {
        generate(*backend, articleSchema(), prompt);
        // Without this, a generation that succeeds would skip the handler and the test would pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const GenerationFailure& error) {
        EXPECT_EQ(error.errorCase(), GenerationFailure::Case::exceededContextWindowSize);
    }
    // With a smaller answer cap the same prompt fits.
    GenerationOptions options;
    // Room for the answer is set aside up front, so lowering the cap from its default to 400 frees
    // enough for the same 3000 characters.
    options.maximumResponseTokens = 400;
    try {
        generate(*backend, articleSchema(), prompt, options);
    } catch (const GenerationFailure& error) {
        // The shorter cap may still cut the value off, which is another error case; only the
        // context error would be wrong here.
        EXPECT_NE(error.errorCase(), GenerationFailure::Case::exceededContextWindowSize);
    }
}

TEST_F(CpuLanguageModelBackendTest, AModelWithASmallerContextSaysSoSooner)
{
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"x":1})");
    // The config is read in full before the same file is opened for writing, which empties it.
    // Both happen before the backend is created, so it sees only the smaller limit.
    auto config = nlohmann::json::parse(std::ifstream(toPath(folder) / "config.json"));
    config["max_position_embeddings"] = 2048;
    std::ofstream(toPath(folder) / "config.json") << config.dump();
    const auto backend = makeBackend();
    try {
        // At one token per character, 1000 of the 2048 tokens go to the prompt. The 1048 left must
        // hold the system text, the schema and the answer, which is too few.
        generate(*backend, articleSchema(), QString(1000, 'a'));
        FAIL() << "no error";
    } catch (const GenerationFailure& error) {
        EXPECT_EQ(error.errorCase(), GenerationFailure::Case::exceededContextWindowSize);
    }
}

TEST_F(CpuLanguageModelBackendTest, TheSchemaInThePromptCountsAgainstTheContext)
{
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"x":1})");
    const auto backend = makeBackend();
    // Fits with room for a full answer, until the schema's rendering joins the system text.
    const QString prompt(2900, 'a');
    // Gives the error case, or nothing when the generation completes. Only the flag differs
    // between the two runs, so a different outcome is due to the schema's text.
    const auto run = [&](bool includeSchema) -> std::optional<GenerationFailure::Case> {
        try {
            test::awaitTask(collect(backend->streamJson("Summarise.", prompt, articleSchema(), includeSchema, {}, {})));
        } catch (const GenerationFailure& error) {
            return error.errorCase();
        }
        return std::nullopt;
    };
    EXPECT_EQ(run(true), GenerationFailure::Case::exceededContextWindowSize);
    // Also holds for an empty optional, so completing passes as well as failing for another
    // reason.
    EXPECT_NE(run(false), GenerationFailure::Case::exceededContextWindowSize);
}

TEST_F(CpuLanguageModelBackendTest, TheTokenCapEndsAnUnfinishedValueAsAnError)
{
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"paragraphs":["A long paragraph that goes on and on and on.")");
    const auto backend = makeBackend();
    GenerationOptions options;
    // Five tokens cannot reach the closing brace of an object that needs paragraphs, a category
    // and three tags. The cut-off value must become an error and not be returned as if it were an
    // answer.
    options.maximumResponseTokens = 5;
    try {
        generate(*backend, articleSchema(), "Hello", options);
        FAIL() << "no error";
    } catch (const GenerationFailure& error) {
        EXPECT_EQ(error.errorCase(), GenerationFailure::Case::decodingFailure);
    }
}

TEST_F(CpuLanguageModelBackendTest, CancellationEndsWithinOneStepAndFreesTheRuntime)
{
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"paragraphs":["One two three four five six seven."],"category":"News")");
    const auto backend = makeBackend();
    std::stop_source stop;
    std::size_t seen = 0;
    try {
        test::awaitTask(collect(backend->streamJson("", "Hello", articleSchema(), false, {}, stop.get_token()),
                                [&](std::size_t count) {
                                    // Kept outside the collected list, because that list is lost
                                    // when the cancellation is thrown.
                                    seen = count;
                                    if (count == 3)
                                        stop.request_stop();
                                }));
        FAIL() << "not cancelled";
    } catch (const CancellationError&) {}
    // The stop came during the third callback, so a count of 3 shows that no further snapshot was
    // delivered.
    EXPECT_EQ(seen, 3u);
    // The next generation runs at once.
    const auto value = nlohmann::json::parse(generate(*backend, articleSchema()).back().toStdString());
    EXPECT_EQ(test::schemaMismatch(value, handSchema()), "");
}

// Queues four generations on one backend, the third of which is cancelled while it waits. The
// event list must show no overlap, the order of asking, and no trace of the cancelled one.
TEST_F(CpuLanguageModelBackendTest, GenerationsRunOneAtATimeInTheOrderAsked)
{
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"paragraphs":["Text."],"category":"News")");
    const auto backend = makeBackend();
    std::vector<std::string> events;
    // One that gives up while it waits its turn (as the first one starts) never runs and holds
    // nobody up.
    std::stop_source giveUp;
    auto run = [&](std::string name) {
        // The name is copied because run returns while its task may still be reading.
        return TaskHandle<void>::start([&, name, backend]() -> QCoro::Task<void> {
            auto reading = collect(backend->streamJson("", "Hello", articleSchema(), false, {}, {}),
                                   [&, name](std::size_t count) {
                                       if (count == 1)
                                           events.push_back(name + " starts");
                                       // Fires while the first generation holds the runtime, so
                                       // the cancelled one is certain to be still in the queue.
                                       if (count == 1 && name == "first")
                                           giveUp.request_stop();
                                   });
            co_await reading;
            events.push_back(name + " ends");
        });
    };
    const auto first = run("first");
    const auto second = run("second");
    bool cancelled = false;
    // Placed between second and third, so that third finishing proves a cancelled entry does not
    // block those behind it.
    const auto waiting = TaskHandle<void>::start([&, backend]() -> QCoro::Task<void> {
        auto reading = collect(backend->streamJson("", "Hello", articleSchema(), false, {}, giveUp.get_token()),
                               [&](std::size_t) { events.push_back("cancelled one runs"); });
        try {
            co_await reading;
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    const auto third = run("third");
    ASSERT_TRUE(test::spinUntil([&] { return third.isFinished(); }));
    EXPECT_EQ(events,
              (std::vector<std::string>{"first starts", "first ends", "second starts", "second ends", "third starts",
                                        "third ends"}));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(first.isFinished() && second.isFinished() && waiting.isFinished());
}

TEST_F(CpuLanguageModelBackendTest, TheModelIsReleasedAfterTheIdleTime)
{
    folder = modelFolder("scripted");
    writeScripted(folder, R"({"x":1})");
    const auto backend = makeBackend();
    generate(*backend, articleSchema());
    ASSERT_TRUE(backend->isModelLoaded());
    // Time may only be moved once the backend is asleep on the clock; advancing earlier would pass
    // before the idle wait had begun.
    ASSERT_TRUE(test::spinUntil([&] { return clock.sleeperCount() == 1; }));
    // Stops one second short of the limit. The turns that follow give a premature release the
    // chance to show itself before the check.
    clock.advance(CpuLanguageModelBackend::idleRelease - std::chrono::seconds(1));
    test::spinTurns();
    EXPECT_TRUE(backend->isModelLoaded());
    // Completes the idle time exactly. The release itself happens in a later turn, hence the
    // polling.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::spinUntil([&] { return !backend->isModelLoaded(); }));
    // Loaded again on the next use.
    generate(*backend, articleSchema());
    EXPECT_TRUE(backend->isModelLoaded());
}

TEST_F(CpuLanguageModelBackendTest, AModelThatFailsToLoadBecomesNotEligible)
{
    // The headers look right, but the weights do not fit the configured shape.
    folder = modelFolder("broken");
    writeScripted(folder, R"({"x":1})");
    auto config = nlohmann::json::parse(std::ifstream(toPath(folder) / "config.json"));
    // Changes the configured layer size after the weights were written, so the two disagree only
    // when the weights are actually loaded.
    config["intermediate_size"] = 96;
    std::ofstream(toPath(folder) / "config.json") << config.dump();
    const auto backend = makeBackend();
    // Still available at this point, because the verdict is reached without loading the weights.
    ASSERT_TRUE(backend->availability().isAvailable());
    try {
        generate(*backend, articleSchema());
        FAIL() << "no error";
    } catch (const GenerationFailure& error) {
        EXPECT_EQ(error.errorCase(), GenerationFailure::Case::assetsUnavailable);
    }
    // The failed load is remembered: the folder has not changed since, yet it is no longer
    // offered.
    EXPECT_EQ(backend->availability(), LanguageModelAvailability::unavailable(Reason::deviceNotEligible));
    EXPECT_FALSE(backend->isModelLoaded());
}

TEST_F(CpuLanguageModelBackendTest, RandomModelsOfEachFamilyGiveValuesOfTheSchema)
{
    // Random weights rarely close a free string, so an article may reach its cap: that is an
    // error, never invalid JSON given as an answer. A schema of choices and bounded arrays only
    // always ends within its cap.
    using Schema = DynamicGenerationSchema;
    std::vector<Schema::Property> members;
    members.emplace_back("category", std::nullopt, Schema::choice("Category", std::nullopt, categories));
    members.emplace_back("labels", std::nullopt,
                         Schema::array(Schema::choice("Category", std::nullopt, categories), 1, 3));
    // Every string here is one of three choices and the array holds at most three items, so the
    // length of the value is bounded whatever the weights prefer.
    const GenerationSchema choicesOnly(Schema::object("Labels", std::nullopt, std::move(members)));
    // Written by hand for the same reason as handSchema. nlohmann reads a braced list as an object
    // only if each element is a pair starting with a string, so the two plain names under required
    // stay an array.
    const nlohmann::json labelsSchema
        = {{"type", "object"},
           {"properties",
            {{"category", {{"type", "string"}, {"enum", {"News", "Newsletter", "Other"}}}},
             {"labels",
              {{"type", "array"},
               {"items", {{"type", "string"}, {"enum", {"News", "Newsletter", "Other"}}}},
               {"minItems", 1},
               {"maxItems", 3}}}}},
           {"required", {"category", "labels"}},
           {"additionalProperties", false}};

    // Three families, each plain and 4-bit, make six models; with 20 prompts each that is 120
    // rounds of one article and one labels answer.
    for (const char* family : {"llama", "qwen2", "qwen3"}) {
        for (const int bits : {0, 4}) {
            SCOPED_TRACE(std::string(family) + (bits ? " 4-bit" : " plain"));
            fixtures::ModelFixtureOptions options;
            options.modelType = family;
            options.bits = bits;
            options.groupSize = 32;
            // Only llama has a tokenizer fixture under another name. The std::string makes this a
            // comparison of text and not of pointers.
            options.tokenizerSource = test::tokenizerFixture(family == std::string("llama") ? "llama3" : family);
            options.vocabSize = 512;
            options.eosTokenIds = {};
            // A fixed seed keeps the weights the same from run to run, so a failure can be
            // repeated.
            options.seed = 11;
            folder = modelFolder((std::string(family) + std::to_string(bits)).c_str());
            fixtures::writeModelFixture(toPath(folder), options);
            const auto backend = makeBackend();
            ASSERT_TRUE(backend->availability().isAvailable());
            GenerationOptions capped;
            capped.maximumResponseTokens = 128;
            for (int prompt = 0; prompt < 20; ++prompt) {
                const QString text = "Article number " + QString::number(prompt);
                try {
                    const auto snapshots = generate(*backend, articleSchema(), text, capped);
                    expectGrowingWholeSnapshots(snapshots);
                    const auto value = nlohmann::json::parse(snapshots.back().toStdString());
                    EXPECT_EQ(test::schemaMismatch(value, handSchema()), "");
                } catch (const GenerationFailure& error) {
                    // Running into the cap of 128 tokens is the one failure allowed for an
                    // article.
                    EXPECT_EQ(error.errorCase(), GenerationFailure::Case::decodingFailure);
                }
                // Outside the try block on purpose: this schema has to finish within the cap, so
                // any exception fails the test.
                const auto labels = generate(*backend, choicesOnly, text, capped);
                expectGrowingWholeSnapshots(labels);
                EXPECT_EQ(test::schemaMismatch(nlohmann::json::parse(labels.back().toStdString()), labelsSchema), "");
            }
        }
    }
}

// Without a schema there is no value to complete, so reaching the cap ends the stream normally
// with a shortened text, unlike the guided case.
TEST_F(CpuLanguageModelBackendTest, AFreeTextRequestEndsAtTheEndTokenOrTheCap)
{
    folder = modelFolder("scripted");
    // The curly apostrophe takes several bytes in UTF-8, so the snapshot check also covers split
    // characters in free text.
    const std::string answer = "I’m a plain answer, not JSON.";
    writeScripted(folder, answer);
    const auto backend = makeBackend();
    LanguageModelRequest request;
    request.guardrails = SystemLanguageModel::Guardrails::permissiveContentTransformations;
    request.instructions = "Summarise.";
    request.prompt = "Hello";
    const auto snapshots = test::awaitTask(collect(backend->stream(request, {})));
    expectGrowingWholeSnapshots(snapshots);
    EXPECT_EQ(snapshots.back(), QString::fromStdString(answer));

    request.options.maximumResponseTokens = 2;
    const auto capped = test::awaitTask(collect(backend->stream(request, {})));
    ASSERT_FALSE(capped.empty());
    // Two tokens must yield a true beginning of the answer, and the size check below shows that it
    // was really cut.
    EXPECT_TRUE(QString::fromStdString(answer).startsWith(capped.back()));
    EXPECT_LT(capped.back().size(), QString::fromStdString(answer).size());

    request.options = {};
    // At one token per character this prompt fills the whole window by itself. The options were
    // reset first, so the small cap plays no part.
    request.prompt = QString(CpuLanguageModelBackend::contextTokens, 'a');
    try {
        test::awaitTask(collect(backend->stream(request, {})));
        FAIL() << "no error";
    } catch (const GenerationFailure& error) {
        EXPECT_EQ(error.errorCase(), GenerationFailure::Case::exceededContextWindowSize);
    }
}
