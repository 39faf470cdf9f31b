/*
 * Runs summarizing, classifying and query interpretation from the public call down to a CPU
 * backend and back. Each test that needs a model calls install, which writes a folder for one
 * fixed answer and makes the backend over it the process-wide default; the summarizer and the
 * interpreter then reach it through that default. Results are compared as values, and the recorded
 * ladder attempts show which input lengths were tried. TearDown removes the default again so that
 * no backend leaks into the next test.
 */
#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptor.h"
#include "PelloraKit/LibraryAI/SummarizationPromptBuilder.h"
#include "PelloraKit/LibraryAI/SummarizerFactory.h"
#include "PelloraKit/LibraryAI/SystemModelBookmarkQueryInterpreter.h"
#include "PelloraKit/LibraryAI/SystemModelSummarizer.h"
#include "inference/systemmodel/CpuLanguageModelBackend.h"
#include "inference/systemmodel/GenerationSchemaJson.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include "LibraryAITestSupport.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ScriptedLanguageModelBackend.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Mode = LadderAttempt::Mode;
using Outcome = LadderAttempt::Outcome;

// The summarizer and the query interpreter through the real stand-in, on the CPU backend over a
// scripted model folder whose greedy answer is fixed.
namespace {

const QStringList names = {u"Tech"_s, u"Other"_s};
const std::string summaryAnswer = R"({"tldr":"A short summary.","category":"Tech","tags":[)"
                                  R"({"name":"Swift","aliases":["Swift Lang"]},{"name":"Rust","aliases":[]},)"
                                  R"({"name":"Go","aliases":[]}]})";
// Only "Swift" has an entry in the alias map; a tag with an empty alias list gets none.
const SummaryResult expectedSummary{
    u"A short summary."_s, u"Tech"_s, {u"Swift"_s, u"Rust"_s, u"Go"_s}, {{u"Swift"_s, {u"Swift Lang"_s}}}};

std::filesystem::path toPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

class SystemModelSummarizerOnCpuBackendTest : public ::testing::Test {
protected:
    // A backend over a scripted folder answering `answer`, installed as the default model's.
    void install(const std::string& answer, std::optional<std::size_t> context = std::nullopt)
    {
        fixtures::writeScriptedModelFixture(toPath(folder), answer, "qwen2");
        if (context) {
            // The input stream is a temporary that closes at the end of this statement, so the
            // same file can be opened for writing below. The edit is finished before the backend
            // is created.
            auto config = nlohmann::json::parse(std::ifstream(toPath(folder) / "config.json"));
            config["max_position_embeddings"] = *context;
            std::ofstream(toPath(folder) / "config.json") << config.dump();
        }
        // The folder callback captures the fixture, so the backend must not be used after the
        // fixture is gone. 64 is widened before the shift because 64 << 30 is 68,719,476,736,
        // which does not fit in 32 bits.
        backend = test::awaitTask(
            CpuLanguageModelBackend::create([this] { return folder; }, clock,
                                            []() -> std::optional<std::uint64_t> { return std::uint64_t(64) << 30; }));
        SystemLanguageModel::installDefaultBackend(backend);
    }
    void TearDown() override
    {
        // The default is removed first and the fixture's own reference second; the turns are spun
        // last, while the folder and the clock that the backend was given still exist.
        SystemLanguageModel::installDefaultBackend(nullptr);
        backend.reset();
        test::spinTurns();
    }
    // Returns the recorded attempts in order and checks on the way that each event carries the
    // context the test passed in.
    std::vector<LadderAttempt> attempts()
    {
        std::vector<LadderAttempt> out;
        for (const auto& [attempt, eventContext] : test::ladderAttempts(*diagnostics)) {
            EXPECT_EQ(eventContext, context);
            out.push_back(attempt);
        }
        return out;
    }

    test::PreferredLanguages languages{{u"en"_s}};
    test::ScratchDirectory scratch;
    // Built from scratch, so it must be declared after it. Nothing exists at this path until
    // install writes it.
    QString folder = scratch.path() + u"/model"_s;
    ManualMonotonicClock clock;
    std::shared_ptr<CpuLanguageModelBackend> backend;
    std::shared_ptr<test::RecordingDiagnostics> diagnostics = std::make_shared<test::RecordingDiagnostics>();
    SystemModelSummarizer summarizer{diagnostics};
    ProcessingDiagnosticsContext context = ProcessingDiagnosticsContext::bookmark(QUuid::createUuid());
};

}  // namespace

TEST_F(SystemModelSummarizerOnCpuBackendTest, SummarizeReadsTheGuidedAnswer)
{
    install(summaryAnswer);
    ASSERT_TRUE(summarizer.isAvailable());
    EXPECT_EQ(test::awaitTask(summarizer.summarize(u"T"_s, u"Some article text."_s, names, context, {})),
              expectedSummary);
    // 18 is the length of "Some article text." in characters.
    EXPECT_EQ(attempts(), std::vector{test::attempt(Mode::structured, 18, Outcome::succeeded)});
}

TEST_F(SystemModelSummarizerOnCpuBackendTest, ClassifyReadsCategoryAndTags)
{
    install(R"({"category":"Tech","tags":[{"name":"Swift","aliases":["Swift Lang"]},{"name":"Rust","aliases":[]},)"
            R"({"name":"Go","aliases":[]}]})");
    EXPECT_EQ(
        test::awaitTask(summarizer.classify(u"T"_s, u"A bulletin."_s, names, context, {})),
        (BookmarkClassificationResult{u"Tech"_s, {u"Swift"_s, u"Rust"_s, u"Go"_s}, {{u"Swift"_s, {u"Swift Lang"_s}}}}));
    // Classifying does not go through the recorded ladder, so it leaves no attempt even when it
    // succeeds.
    EXPECT_TRUE(attempts().empty());
}

TEST_F(SystemModelSummarizerOnCpuBackendTest, ATextTooLargeForTheContextIsHalvedUntilItFits)
{
    // One token per byte: the context holds the instructions, the schema, the message around the
    // text, a full answer and 1,250 characters of text, with room to spare, but not 2,500.
    const GenerationSchema schema
        = CategoryGenerationSchemaDescriptor(names, true).makeSchema(u"BookmarkSummary"_s, AppContentLanguage::en);
    const std::size_t overhead
        = SummarizationPromptBuilder::summaryInstructions(AppContentLanguage::en, names, CategoryPromptVersion::legacy)
              .toUtf8()
              .size()
        + GenerationSchemaJson::render(schema).size() + 200;
    // Besides the answer cap and 1,250 bytes of text, this leaves at most 200 + 150 = 350 for the
    // message around the text and for slack. A text of 2,500 would need 1,250 more, so it cannot
    // fit.
    const std::size_t context = overhead + CpuLanguageModelBackend::answerTokenCap + 1250 + 150;
    // The window written to the config has to stay within the backend's own limit for the sum
    // above to hold.
    ASSERT_LE(context, CpuLanguageModelBackend::contextTokens);
    install(summaryAnswer, context);
    const QString text(5000, u'a');
    // The local size named context hides the fixture's member, hence this->.
    EXPECT_EQ(test::awaitTask(summarizer.summarize(u"T"_s, text, names, this->context, {})), expectedSummary);
    // 5000 halves to 2500 and then to 1250. Each attempt is recorded with the length it sent,
    // including the two that were too large.
    EXPECT_EQ(attempts(),
              (std::vector{test::attempt(Mode::structured, 5000, Outcome::inputTooLarge),
                           test::attempt(Mode::structured, 2500, Outcome::inputTooLarge),
                           test::attempt(Mode::structured, 1250, Outcome::succeeded)}));
}

TEST_F(SystemModelSummarizerOnCpuBackendTest, TheInterpreterSanitisesTheModelsDraft)
{
    install(R"({"tags":[" Swift "],"unreadOnly":true})");
    const auto interpreter = SummarizerFactory::makeQueryInterpreter();
    ASSERT_TRUE(interpreter->isAvailable());
    BookmarkQuery expected;
    expected.tags = {u"swift"_s};
    expected.unreadOnly = true;
    // The literal query would carry the input as its text. Equality with a query that has only the
    // tag and the unread flag therefore also shows that the model's draft was used.
    EXPECT_EQ(test::awaitTask(interpreter->interpret(u"unread swift"_s, Date(0), {})), expected);
}

TEST_F(SystemModelSummarizerOnCpuBackendTest, WithoutAModelFolderNothingIsAvailable)
{
    // install is skipped on purpose: the backend is created over a folder that was not written,
    // and creation still yields a backend to install.
    backend = test::awaitTask(CpuLanguageModelBackend::create(
        [this] { return folder; }, clock, []() -> std::optional<std::uint64_t> { return std::uint64_t(64) << 30; }));
    SystemLanguageModel::installDefaultBackend(backend);
    EXPECT_FALSE(summarizer.isAvailable());
    try {
        test::awaitTask(summarizer.summarize(u"T"_s, u"Text."_s, names, context, {}));
        // Reached only when summarize returns normally; an exception of another type passes the
        // catch and fails the test.
        FAIL() << "no error";
    } catch (const SummarizerError& error) {
        EXPECT_EQ(error, SummarizerError(SummarizerError::Case::unavailable));
    }
    // The literal interpreter, and it stays literal.
    const auto interpreter = SummarizerFactory::makeQueryInterpreter();
    EXPECT_EQ(test::awaitTask(interpreter->interpret(u" news "_s, Date(0), {})).text, u" news "_s);
}
