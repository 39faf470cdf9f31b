/*
 * Drives the system model's summary engine through two injected functions, one that reports
 * availability and one that generates text. Most tests queue outcomes in a ScriptedGenerator, run
 * the engine and then read the recorded calls to see how it shortened the article, repeated a
 * rejected answer or translated an error. The outcomes must be queued before the engine runs, and
 * the generator has to outlive the engine, which holds a pointer to it. Later tests replace the
 * script with a stub backend to exercise the default generation and its length limit.
 */
#include "inference/summary/SystemModelSummaryEngine.h"

#include "inference/summary/LocalSummaryFailure.h"
#include "inference/summary/SummaryArticleMessage.h"
#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/foundation/Text.h"
#include "platform/languagemodel/LanguageModelBackend.h"
#include "platform/languagemodel/LanguageModelSession.h"
#include "platform/languagemodel/SystemLanguageModel.h"

#include "SummaryEngineTestSupport.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <variant>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

using Failure = LocalSummaryFailure::Case;
using ContextError = LanguageModelSession::GenerationError;
using Schema = DynamicGenerationSchema;

// A generation function that records its calls and gives scripted outcomes: an answer, or an
// error to throw. Optionally waits for a release before it answers.
struct ScriptedGenerator {
    struct Call {
        QString prompt;
        QString instructions;
        GenerationSchema schema;
    };
    using Outcome = std::variant<std::string, std::exception_ptr>;

    // Never cleared, so a test that runs the engine twice sees the calls of both runs added up.
    std::vector<Call> calls;
    // Taken from the front, one for each call. Once the queue is empty, a call answers with an
    // empty text.
    std::deque<Outcome> outcomes;
    bool hold = false;
    // Null until a held call has started, so a test can wait for it to become set and then knows
    // that the engine is inside a generation.
    std::shared_ptr<Completion<void>> gate;
    SystemModelAvailability availability = SystemModelAvailability::available;

    // The arguments are taken by value because the coroutine may be suspended at the gate, where
    // references to the caller's objects could dangle.
    QCoro::Task<QString> generate(QString prompt, QString instructions, GenerationSchema schema)
    {
        // Recorded before the coroutine can wait or throw, so failed and held calls count too.
        calls.push_back({prompt, instructions, schema});
        if (hold) {
            gate = std::make_shared<Completion<void>>();
            // The local copy keeps the completion alive during the wait, even if another held call
            // puts a new one into the member.
            auto keep = gate;
            co_await keep->wait();
        }
        if (outcomes.empty())
            co_return QString();
        // The outcome leaves the queue before it is thrown or returned, so the next call gets the
        // next entry even after an error.
        Outcome outcome = std::move(outcomes.front());
        outcomes.pop_front();
        if (auto* error = std::get_if<std::exception_ptr>(&outcome))
            std::rethrow_exception(*error);
        co_return QString::fromStdString(std::get<std::string>(outcome));
    }

    std::shared_ptr<SystemModelSummaryEngine> engine()
    {
        // Both functions capture this, and the availability is read at every query. A test can
        // therefore change the member while an engine exists, and the engine sees the new value
        // the next time it asks.
        return SystemModelSummaryEngine::create([this] { return availability; },
                                                [this](QString prompt, QString instructions, GenerationSchema schema,
                                                       LocalSummaryEngine::Progress, std::stop_token) {
                                                    return generate(std::move(prompt), std::move(instructions),
                                                                    std::move(schema));
                                                });
    }

    // The grapheme count of the article text in a call's prompt.
    qsizetype textLength(std::size_t call) const
    {
        // The prompt is a JSON object whose "text" field holds the article. Its length is counted
        // in graphemes, not in UTF-16 units. A call index that was never reached throws from at().
        const auto message = nlohmann::json::parse(calls.at(call).prompt.toStdString());
        return Text::graphemeCount(QString::fromStdString(message["text"].get<std::string>()));
    }
};

// Wrapped as an exception pointer so that it can wait in the queue and be thrown only when its
// turn comes.
std::exception_ptr contextExceeded()
{
    return std::make_exception_ptr(ContextError(ContextError::Case::exceededContextWindowSize));
}

// The first reply suits any length of article. The second is one paragraph short for articles of
// 500 characters or more, which makes it a rejected answer until the final attempt.
const std::string twoParagraphs = test::structuredReply({"Batteries got better.", "They may reach phones."}, "Science");
const std::string oneParagraph = test::structuredReply({"Batteries got better."}, "Science");

// Yields JSON texts of the given lengths.
class SnapshotBackend final : public LanguageModelBackend {
public:
    explicit SnapshotBackend(std::vector<int> lengths) : lengths_(std::move(lengths)) {}
    LanguageModelAvailability availability() const override { return LanguageModelAvailability::available(); }
    // Every yielded text stands for the whole answer so far and not for a piece to append.
    QCoro::AsyncGenerator<QString> stream(LanguageModelRequest request, std::stop_token) override
    {
        // These checks run inside the coroutine once the stream is read. They have to be EXPECT,
        // as the plain return in ASSERT is not allowed in a coroutine.
        const GenerationOptions options = request.options;
        EXPECT_EQ(options.temperature, 0.0);
        EXPECT_FALSE(options.sampling);
        EXPECT_FALSE(options.maximumResponseTokens);
        for (int length : lengths_) {
            QString text(length, u'x');
            co_yield text;
        }
    }

private:
    std::vector<int> lengths_;
};

}  // namespace

TEST(SystemModelSummaryEngineTest, AContextOverflowHalvesTheTextDownToOneThousand)
{
    ScriptedGenerator generator;
    // Four overflows use up the lengths 8000, 4000, 2000 and 1000. The good answer behind them
    // must stay unused, because at 1000 the engine gives up instead of halving again.
    generator.outcomes = {contextExceeded(), contextExceeded(), contextExceeded(), contextExceeded(), twoParagraphs};
    const auto engine = generator.engine();
    EXPECT_EQ(test::failureOf([&] {
                  test::awaitTask(engine->summarizeStructured(test::summaryRequest(test::englishText(9000)), {}, {}));
              }),
              Failure::invalidOutput);
    ASSERT_EQ(generator.calls.size(), 4u);
    // The article has 9000 characters but is cut to 8000 before the first call; each shift by one
    // halves that, down to 8000 >> 3 = 1000.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(generator.textLength(i), 8000 >> i);
    // Context retries are no attempts: the instructions carry no rejection.
    const QString first = SummaryPromptPolicy::structuredInstructions(test::summaryRequest(test::englishText(9000)));
    for (const auto& call : generator.calls)
        EXPECT_EQ(call.instructions, first);
}

TEST(SystemModelSummaryEngineTest, AContextRetryKeepsTheAttemptAndTheShorterText)
{
    ScriptedGenerator generator;
    // notJSON, context overflow, one paragraph (refused: not yet the final attempt), then accepted.
    generator.outcomes = {std::string("No braces at all."), contextExceeded(), oneParagraph, twoParagraphs};
    const auto engine = generator.engine();
    // 8500 characters exceed the limit of 8000, so the first two calls below carry 8000.
    const StructuredSummaryRequest request = test::summaryRequest(test::englishText(8500));
    const StructuredSummary answer = test::awaitTask(engine->summarizeStructured(request, {}, {}));
    EXPECT_EQ(answer.tldr, u"Batteries got better.\n\nThey may reach phones."_s);
    ASSERT_EQ(generator.calls.size(), 4u);
    EXPECT_EQ(generator.textLength(0), 8000);
    EXPECT_EQ(generator.textLength(1), 8000);
    EXPECT_EQ(generator.textLength(2), 4000);
    EXPECT_EQ(generator.textLength(3), 4000);
    using F = StructuredOutputFailure;
    // The second call carries the rejection of the first answer. It overflows, so the third
    // repeats the same instructions with half the text. The fourth names the new reason, the
    // missing paragraph, and keeps the 4000 characters. That makes four calls for three attempts.
    EXPECT_EQ(generator.calls[1].instructions, SummaryPromptPolicy::structuredInstructions(request, F::notJSON));
    EXPECT_EQ(generator.calls[2].instructions, SummaryPromptPolicy::structuredInstructions(request, F::notJSON));
    EXPECT_EQ(generator.calls[3].instructions,
              SummaryPromptPolicy::structuredInstructions(request, F::paragraphCountOutOfRange));
    // prepare() is given all 8500 characters and still yields the prompt with 8000, so the first
    // cut belongs to the message and not to the engine's retry loop.
    EXPECT_EQ(generator.calls[0].prompt,
              QString::fromUtf8(SummaryArticleMessage::prepare(request.title, request.text).json()));
}

TEST(SystemModelSummaryEngineTest, TheThirdAnswerIsFinal)
{
    ScriptedGenerator generator;
    // Two different failures come first: text without JSON, then JSON whose "paragraphs" is a
    // number. The single paragraph is too few for 600 characters and passes only as the third
    // answer.
    generator.outcomes = {std::string("prose"), std::string("{\"paragraphs\": 3}"), oneParagraph};
    const auto engine = generator.engine();
    // On the final attempt one paragraph is accepted.
    const StructuredSummary answer
        = test::awaitTask(engine->summarizeStructured(test::summaryRequest(test::englishText(600)), {}, {}));
    EXPECT_EQ(answer.tldr, u"Batteries got better."_s);
    EXPECT_EQ(generator.calls.size(), 3u);

    // The fourth entry would be accepted if it were asked for. A total of six calls, three from
    // each run, shows that it was not.
    generator.outcomes = {std::string("prose"), std::string("prose"), std::string("prose"), twoParagraphs};
    EXPECT_EQ(test::failureOf([&] {
                  test::awaitTask(engine->summarizeStructured(test::summaryRequest(test::englishText(600)), {}, {}));
              }),
              Failure::invalidOutput);
    EXPECT_EQ(generator.calls.size(), 6u);
}

TEST(SystemModelSummaryEngineTest, GenerationErrorsAreMapped)
{
    // One error thrown by the generation, together with the availability that the engine finds
    // when it looks again.
    struct Row {
        const char* what;
        std::exception_ptr error;
        SystemModelAvailability availabilityAfter;
        Failure expected;
    };
    // The last two rows throw the same error and differ just in the availability afterwards: an
    // unknown error means a failed generation while the model is there, and a missing model once
    // it is gone.
    const std::vector<Row> rows = {
        {"the cap", std::make_exception_ptr(LocalSummaryFailure(Failure::invalidOutput)),
         SystemModelAvailability::available, Failure::invalidOutput},
        {"a refusal", std::make_exception_ptr(ContextError(ContextError::Case::refusal)),
         SystemModelAvailability::available, Failure::generationFailed},
        {"guardrails", std::make_exception_ptr(ContextError(ContextError::Case::guardrailViolation)),
         SystemModelAvailability::available, Failure::generationFailed},
        {"anything", std::make_exception_ptr(std::runtime_error("x")), SystemModelAvailability::available,
         Failure::generationFailed},
        {"the model went away", std::make_exception_ptr(std::runtime_error("x")), SystemModelAvailability::notReady,
         Failure::modelUnavailable},
    };
    for (const auto& row : rows) {
        ScriptedGenerator generator;
        // The good answer in second place is there to catch a retry: these errors have to end the
        // run, so the count of calls stays at one.
        generator.outcomes = {row.error, twoParagraphs};
        // The availability is read again after the failed call.
        const auto engine = SystemModelSummaryEngine::create(
            [&generator] { return generator.availability; },
            [&generator, &row](QString prompt, QString instructions, GenerationSchema schema,
                               LocalSummaryEngine::Progress, std::stop_token) {
                // The order matters. The generation is called while the model is still available
                // and the value changes before the task is handed back. Changed any earlier, it
                // would stop the engine at its first check, without a call.
                auto task = generator.generate(std::move(prompt), std::move(instructions), std::move(schema));
                generator.availability = row.availabilityAfter;
                return task;
            });
        EXPECT_EQ(test::failureOf([&] {
                      test::awaitTask(
                          engine->summarizeStructured(test::summaryRequest(test::englishText(600)), {}, {}));
                  }),
                  row.expected)
            << row.what;
        EXPECT_EQ(generator.calls.size(), 1u) << row.what;
    }
}

TEST(SystemModelSummaryEngineTest, UnavailableModelFailsBeforeTheBusyTest)
{
    ScriptedGenerator generator;
    generator.hold = true;
    generator.outcomes = {twoParagraphs};
    const auto engine = generator.engine();
    const auto request = test::summaryRequest(test::englishText(600));
    const auto running = TaskHandle<StructuredSummary>::start(
        [engine, request] { return engine->summarizeStructured(request, {}, {}); });
    // Only when the gate exists is the first run certain to be inside its generation. Before that,
    // the call below might not find the engine busy.
    ASSERT_TRUE(test::spinUntil([&] { return generator.gate != nullptr; }));
    EXPECT_EQ(test::failureOf([&] { test::awaitTask(engine->summarizeStructured(request, {}, {})); }), Failure::busy);
    // The first run is still held, so both failures apply now. Getting modelUnavailable shows that
    // availability is tested first.
    generator.availability = SystemModelAvailability::notReady;
    EXPECT_EQ(test::failureOf([&] { test::awaitTask(engine->summarizeStructured(request, {}, {})); }),
              Failure::modelUnavailable);
    EXPECT_EQ(test::failureOf([&] { test::awaitTask(engine->load({})); }), Failure::modelUnavailable);
    EXPECT_EQ(test::failureOf(
                  [&] { test::awaitTask(engine->summarize(u"T"_s, u"Text"_s, SummaryLanguage::english, {}, {})); }),
              Failure::modelUnavailable);
    generator.availability = SystemModelAvailability::available;
    // Loading succeeds while a summary is running; being busy stops another summary but not this
    // call.
    test::awaitTask(engine->load({}));
    // Lets the held generation go on and take the queued answer. The refused calls never reached
    // the generator, so that answer is still there.
    generator.gate->complete();
    EXPECT_EQ(test::awaitTask(running.value()).category, u"Science"_s);
    // Not busy any more.
    generator.hold = false;
    // The first run emptied the queue, and without a new entry the generator would answer with an
    // empty text.
    generator.outcomes = {twoParagraphs};
    EXPECT_EQ(test::awaitTask(engine->summarizeStructured(request, {}, {})).category, u"Science"_s);
    test::awaitTask(engine->unload());
}

TEST(SystemModelSummaryEngineTest, InputAndCategoriesAreCheckedWithoutAnyCall)
{
    ScriptedGenerator generator;
    const auto engine = generator.engine();
    // An article of nothing but white space counts as empty, and so does one made of invisible
    // characters, as in the next check.
    EXPECT_EQ(test::failureOf(
                  [&] { test::awaitTask(engine->summarizeStructured(test::summaryRequest(u" \n \t"_s), {}, {})); }),
              Failure::emptyInput);
    EXPECT_EQ(test::failureOf([&] {
                  test::awaitTask(engine->summarizeStructured(test::summaryRequest(u"\u200B\u200D"_s), {}, {}));
              }),
              Failure::emptyInput);
    // Refused are an empty list, a repeated name, a name of spaces or a line feed, and the two
    // spellings of é, one composed and one with a combining accent. The last pair differs in its
    // code units, so comparing those alone would not find the duplicate.
    const std::vector<std::vector<QString>> refused
        = {{}, {u"A"_s, u"A"_s}, {u"A"_s, u"  "_s}, {u"\u00E9"_s, u"e\u0301"_s}, {u"A"_s, u"\n"_s}};
    for (const auto& categories : refused) {
        EXPECT_EQ(test::failureOf([&] {
                      test::awaitTask(engine->summarizeStructured(test::summaryRequest(u"Text"_s, categories), {}, {}));
                  }),
                  Failure::invalidOutput);
    }
    EXPECT_TRUE(generator.calls.empty());
    std::stop_source stop;
    // The stop is requested before the call, so an otherwise valid request has to end as a
    // cancellation and not as one of the failures above.
    stop.request_stop();
    EXPECT_THROW(test::awaitTask(engine->summarizeStructured(test::summaryRequest(u"Text"_s), {}, stop.get_token())),
                 CancellationError);
    EXPECT_THROW(test::awaitTask(engine->load(stop.get_token())), CancellationError);
}

TEST(SystemModelSummaryEngineTest, ACancelledAnswerIsACancellation)
{
    ScriptedGenerator generator;
    std::stop_source stop;
    generator.outcomes = {twoParagraphs};
    const auto engine = SystemModelSummaryEngine::create(
        [] { return SystemModelAvailability::available; },
        [&](QString prompt, QString instructions, GenerationSchema schema, LocalSummaryEngine::Progress,
            std::stop_token) {
            // The stop arrives during the generation, and the generator ignores it and delivers a
            // good answer. The engine therefore has to look at the token again after the answer,
            // or this summary would be returned.
            stop.request_stop();
            return generator.generate(std::move(prompt), std::move(instructions), std::move(schema));
        });
    EXPECT_THROW(test::awaitTask(
                     engine->summarizeStructured(test::summaryRequest(test::englishText(600)), {}, stop.get_token())),
                 CancellationError);
    EXPECT_EQ(generator.calls.size(), 1u);
}

TEST(SystemModelSummaryEngineTest, PlainSummaryIsTheStructuredSummaryOfOneCategory)
{
    ScriptedGenerator generator;
    // The reply must name "Article", the one category the engine offers for a plain summary; the
    // schema check below confirms that choice.
    generator.outcomes = {test::structuredReply({"Batteries got better.", "They may reach phones."}, "Article")};
    const auto engine = generator.engine();
    EXPECT_EQ(test::awaitTask(engine->summarize(u"T"_s, test::englishText(600), SummaryLanguage::english, {}, {})),
              u"Batteries got better.\n\nThey may reach phones."_s);
    ASSERT_EQ(generator.calls.size(), 1u);
    // Index 1 is the category, as the properties run in the order paragraphs, category, tags.
    const auto& category = *generator.calls[0].schema.root().properties()[1].schema;
    EXPECT_EQ(category.choices(), std::vector<QString>{u"Article"_s});
}

TEST(SystemModelSummaryEngineTest, TheSchemaFollowsTheRequest)
{
    // 499 characters give a minimum of one paragraph. The category with a space at its end shows
    // that names enter the schema exactly as given.
    StructuredSummaryRequest request = test::summaryRequest(test::englishText(499), {u"Tech"_s, u"Science "_s});
    const GenerationSchema schema = SystemModelSummaryEngine::makeSchema(request);
    const Schema tag = Schema::object(u"Tag"_s, std::nullopt,
                                      {{u"name"_s, std::nullopt, Schema::string()},
                                       {u"aliases"_s, std::nullopt, Schema::array(Schema::string(), 0, 5)}});
    const Schema expected = Schema::object(
        u"ArticleResult"_s, std::nullopt,
        {{u"paragraphs"_s, std::nullopt, Schema::array(Schema::string(), 1, 3)},
         {u"category"_s, std::nullopt, Schema::choice(u"Category"_s, std::nullopt, {u"Tech"_s, u"Science "_s})},
         {u"tags"_s, std::nullopt, Schema::array(tag, 3, 5)}});
    EXPECT_EQ(schema.root(), expected);

    // One character more reaches the limit, and the minimum rises from one paragraph to two.
    request.text = test::englishText(500);
    const GenerationSchema longer = SystemModelSummaryEngine::makeSchema(request);
    EXPECT_EQ(longer.root().properties()[0].schema->minimumElements(), 2);

    // Classification asks for no paragraphs, whatever the length of the text, so the category
    // moves up to index 0.
    request.task = StructuredSummaryRequest::Task::classification();
    request.text = test::englishText(600);
    const GenerationSchema classification = SystemModelSummaryEngine::makeSchema(request);
    const auto& properties = classification.root().properties();
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].name, u"category"_s);
    EXPECT_EQ(properties[1].name, u"tags"_s);
}

TEST(SystemModelSummaryEngineTest, DefaultGenerationCapsEachSnapshot)
{
    // The limit is 6000 characters, so the third snapshot is one too long. The fourth would fit
    // again but must not rescue the answer.
    const auto model = std::make_shared<const SystemLanguageModel>(
        std::make_shared<SnapshotBackend>(std::vector<int>{10, 20, 6001, 30}));
    int calls = 0;
    const auto engine = SystemModelSummaryEngine::create(
        [] { return SystemModelAvailability::available; },
        [&](QString prompt, QString instructions, GenerationSchema schema, LocalSummaryEngine::Progress progress,
            std::stop_token stop) {
            // The wrapper counts how often the engine asks and passes everything on to the default
            // generation.
            ++calls;
            return SystemModelSummaryEngine::generate(model, std::move(prompt), std::move(instructions),
                                                      std::move(schema), std::move(progress), std::move(stop));
        });
    std::vector<int> progress;
    EXPECT_EQ(test::failureOf([&] {
                  test::awaitTask(engine->summarizeStructured(test::summaryRequest(test::englishText(600)),
                                                              [&](int n) { progress.push_back(n); }, {}));
              }),
              Failure::invalidOutput);
    // The length is tested before progress is reported, so 6001 never shows up here.
    EXPECT_EQ(progress, (std::vector<int>{10, 20}));
    // An answer over the limit ends the run, unlike a malformed answer, which would be asked for
    // again.
    EXPECT_EQ(calls, 1);
}

TEST(SystemModelSummaryEngineTest, DefaultGenerationGivesTheLastSnapshot)
{
    const auto schema = SystemModelSummaryEngine::makeSchema(test::summaryRequest(u"Text"_s));
    // 6000 is the longest length accepted. The result is the last snapshot alone, 6000 characters
    // and not 3 + 6000.
    const auto model
        = std::make_shared<const SystemLanguageModel>(std::make_shared<SnapshotBackend>(std::vector<int>{3, 6000}));
    std::vector<int> progress;
    const QString text = test::awaitTask(
        SystemModelSummaryEngine::generate(model, u"p"_s, u"i"_s, schema, [&](int n) { progress.push_back(n); }, {}));
    EXPECT_EQ(text, QString(6000, u'x'));
    EXPECT_EQ(progress, (std::vector<int>{3, 6000}));
    // A stream that yields nothing gives an empty text and no error. The empty progress function
    // in this call shows that progress is optional.
    const auto silent
        = std::make_shared<const SystemLanguageModel>(std::make_shared<SnapshotBackend>(std::vector<int>{}));
    EXPECT_EQ(test::awaitTask(SystemModelSummaryEngine::generate(silent, u"p"_s, u"i"_s, schema, {}, {})), QString());
    std::stop_source stop;
    // With the stop requested beforehand, the same model that has just answered gives a
    // cancellation instead of a text.
    stop.request_stop();
    EXPECT_THROW(
        test::awaitTask(SystemModelSummaryEngine::generate(model, u"p"_s, u"i"_s, schema, {}, stop.get_token())),
        CancellationError);
}

TEST(SystemModelSummaryEngineTest, TheDefaultEngineIsUnavailableWithoutABackend)
{
    // With no backend in place the general case is reported, not one of the specific reasons. The
    // engine made without arguments relies on the default functions, so its load() fails in the
    // same way.
    EXPECT_EQ(currentSystemModelAvailability(), SystemModelAvailability::unavailable);
    const auto engine = SystemModelSummaryEngine::create();
    EXPECT_EQ(test::failureOf([&] { test::awaitTask(engine->load({})); }), Failure::modelUnavailable);
}
