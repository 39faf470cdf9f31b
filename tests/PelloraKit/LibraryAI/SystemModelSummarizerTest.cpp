/*
 * Checks the summarizer's decisions against a scripted backend. Each test queues answers and
 * failures in the order the summarizer is expected to ask for them, so the queue reads as the
 * script of a conversation. The recorded requests then show what was sent, and the recorded
 * attempts show how each step was judged. Covered are the move from structured to free-text
 * requests, the mapping of failures to SummarizerError, the second look at a fallback category,
 * cancellation, and the matching of free text to category names.
 */
#include "PelloraKit/LibraryAI/SystemModelSummarizer.h"

#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptor.h"
#include "PelloraKit/LibraryAI/SummarizationPromptBuilder.h"
#include "platform/foundation/Cancellation.h"

#include "LibraryAITestSupport.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ScriptedLanguageModelBackend.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Mode = LadderAttempt::Mode;
using Outcome = LadderAttempt::Outcome;
using Generation = LanguageModelSession::GenerationError::Case;
using Guardrails = SystemLanguageModel::Guardrails;
namespace Prompts = SummarizationPromptBuilder;

namespace {

// The last name is the fallback category, the one chosen when nothing else fits.
const QStringList names = {u"Tech"_s, u"政治"_s, u"その他"_s};
const QString tagsJson = uR"([{"name":"Swift","aliases":["Swift Lang"]},{"name":"Rust","aliases":[]},)"
                         uR"({"name":"Go","aliases":[]}])"_s;

// The arguments are pasted into the JSON unescaped, so they must already be valid inside a JSON
// string. A line break, for example, is passed as a backslash and an n.
QString summaryJson(const QString& tldr, const QString& category)
{
    return uR"({"tldr":")"_s + tldr + uR"(","category":")"_s + category + uR"(","tags":)"_s + tagsJson + u"}"_s;
}

const SummaryResult expectedSummary{
    u"S"_s, u"Tech"_s, {u"Swift"_s, u"Rust"_s, u"Go"_s}, {{u"Swift"_s, {u"Swift Lang"_s}}}};

class SystemModelSummarizerTest : public ::testing::Test {
protected:
    SummaryResult summarize(const QString& text, const QStringList& categories = names, std::stop_token stop = {})
    {
        return test::awaitTask(summarizer.summarize(u"T"_s, text, categories, context, stop));
    }
    BookmarkClassificationResult classify(const QString& text, const QStringList& categories = names)
    {
        return test::awaitTask(summarizer.classify(u"T"_s, text, categories, context, {}));
    }
    // Empty means that no error was thrown. Only SummarizerError is caught, so an exception of
    // another type fails the test.
    template <typename Fn>
    std::optional<SummarizerError> summarizerErrorOf(Fn&& run)
    {
        try {
            run();
        } catch (const SummarizerError& error) {
            return error;
        }
        return std::nullopt;
    }
    // The recorder is not cleared between calls, so in a test with several runs the list holds the
    // attempts of all of them, oldest first.
    std::vector<LadderAttempt> attempts()
    {
        std::vector<LadderAttempt> out;
        for (const auto& [attempt, eventContext] : test::ladderAttempts(*diagnostics)) {
            EXPECT_EQ(eventContext, context);
            out.push_back(attempt);
        }
        return out;
    }

    test::PreferredLanguages languages{{u"en-US"_s}};
    std::shared_ptr<test::ScriptedLanguageModelBackend> backend
        = std::make_shared<test::ScriptedLanguageModelBackend>();
    // Built from backend and therefore declared after it; it is also destroyed before it.
    test::InstalledDefaultBackend installed{backend};
    std::shared_ptr<test::RecordingDiagnostics> diagnostics = std::make_shared<test::RecordingDiagnostics>();
    // Shares its recorder with the fixture, which is how attempts() sees what a call reported.
    SystemModelSummarizer summarizer{diagnostics};
    ProcessingDiagnosticsContext context = ProcessingDiagnosticsContext::bookmark(QUuid::createUuid());
};

}  // namespace

TEST_F(SystemModelSummarizerTest, ASuccessIsOneStructuredRequestOnTheDefaultModel)
{
    EXPECT_TRUE(summarizer.isAvailable());
    backend->answer(summaryJson(u"S"_s, u"Tech"_s));
    const QString text = u"Article text."_s;
    EXPECT_EQ(summarize(text), expectedSummary);
    ASSERT_EQ(backend->requests.size(), 1u);
    const auto& request = backend->requests[0];
    EXPECT_EQ(request.guardrails, Guardrails::standard);
    EXPECT_EQ(request.instructions,
              Prompts::summaryInstructions(AppContentLanguage::en, names, CategoryPromptVersion::legacy));
    EXPECT_EQ(request.schema,
              CategoryGenerationSchemaDescriptor(names, true).makeSchema(u"BookmarkSummary"_s, AppContentLanguage::en));
    EXPECT_TRUE(request.includeSchemaInPrompt);
    EXPECT_EQ(request.options, GenerationOptions{});
    EXPECT_EQ(request.prompt, u"Title: T\n\nArticle body:\n"_s + text);
    EXPECT_EQ(attempts(), std::vector{test::attempt(Mode::structured, text.size(), Outcome::succeeded)});

    // The answer language is read at each call.
    test::PreferredLanguages japanese({u"ja-JP"_s});
    backend->answer(summaryJson(u"S"_s, u"Tech"_s));
    summarize(text);
    EXPECT_TRUE(backend->requests[1].instructions.contains(u"structured data in Japanese."_s));
}

TEST_F(SystemModelSummarizerTest, RefusalsMoveToFreeTextRequestsOnThePermissiveModel)
{
    const QString text = u"Article text."_s;
    const QString plain = u"The article reports that the parliament passed a law."_s;
    // The four steps in order are a refused structured request, a free-text summary, a structured
    // request over that summary stopped by the guardrail, and a free-text category.
    backend->fail(Generation::refusal);
    backend->answer(plain);
    backend->fail(Generation::guardrailViolation);
    backend->answer(u"「政治」。"_s);
    // The free-text route yields only a summary and a category, so tags and aliases are empty. The
    // brackets and the full stop around the category answer are ignored when it is matched to a
    // name.
    EXPECT_EQ(summarize(text), (SummaryResult{plain, u"政治"_s, {}, {}}));
    ASSERT_EQ(backend->requests.size(), 4u);
    const auto& free = backend->requests[1];
    EXPECT_EQ(free.guardrails, Guardrails::permissiveContentTransformations);
    EXPECT_FALSE(free.schema);
    EXPECT_EQ(free.instructions, Prompts::plainSummaryInstructions(AppContentLanguage::en));
    EXPECT_EQ(free.prompt, u"Title: T\n\nArticle body:\n"_s + text);
    // The plain summary now takes the place of the article body, which is why the last two
    // attempts are recorded with its length and not the article's.
    EXPECT_EQ(backend->requests[2].prompt, u"Title: T\n\nArticle body:\n"_s + plain);
    // Structured requests go back to the standard guardrails; only the free-text ones use the
    // permissive setting.
    EXPECT_EQ(backend->requests[2].guardrails, Guardrails::standard);
    const auto& category = backend->requests[3];
    EXPECT_EQ(category.guardrails, Guardrails::permissiveContentTransformations);
    EXPECT_EQ(category.instructions, Prompts::plainCategoryInstructions(names));
    // The category request labels its text as a summary, unlike the three before it.
    EXPECT_EQ(category.prompt, u"Title: T\n\nSummary:\n"_s + plain);
    const qint64 plainLength = plain.size();
    EXPECT_EQ(attempts(),
              (std::vector{test::attempt(Mode::structured, text.size(), Outcome::refused),
                           test::attempt(Mode::plain, text.size(), Outcome::succeeded),
                           test::attempt(Mode::structured, plainLength, Outcome::refused),
                           test::attempt(Mode::plainCategory, plainLength, Outcome::succeeded)}));
}

TEST_F(SystemModelSummarizerTest, ABlankSummaryIsNoAnswer)
{
    const QString plain = u"The article reports that a compiler was released."_s;
    // The doubled backslash puts an escape into the JSON, so the model's summary decodes to spaces
    // and a line break: not empty, but blank.
    backend->answer(summaryJson(u" \\n "_s, u"Tech"_s));
    backend->answer(plain);
    // This answers the structured request over the plain summary. Being blank it is rejected as
    // well, which leaves the category to the free-text answer that follows.
    backend->answer(summaryJson(u""_s, u"Tech"_s));
    backend->answer(u"Tech"_s);
    // Both blank answers offered tags, yet the result has none: a blank summary discards the whole
    // answer, not just its text.
    EXPECT_EQ(summarize(u"Article text."_s), (SummaryResult{plain, u"Tech"_s, {}, {}}));
    EXPECT_EQ(attempts()[0].outcome, Outcome::refused);

    // The same blank answer throughout ends as a refusal, never as an empty summary.
    backend->answer(summaryJson(u""_s, u"Tech"_s));
    // A blank free-text summary leaves nothing to classify, so the call ends here with an error.
    backend->answer(u"   "_s);
    EXPECT_EQ(summarizerErrorOf([&] { summarize(u"Article text."_s); }),
              SummarizerError(SummarizerError::Case::safetyPolicyRefused));
}

TEST_F(SystemModelSummarizerTest, FailuresBecomeSummarizerErrors)
{
    // script prepares the backend, run makes the call, and requests is how many requests the
    // backend must have seen, which tells a failure before the model was asked from one after it.
    struct Case {
        const char* why;
        std::function<void()> script;
        std::function<void()> run;
        SummarizerError expected;
        std::size_t requests;
    };
    const QString text = u"Article text."_s;
    // Only a refused summary has a free-text route; a classification stopped by a guardrail ends
    // at once. An input that is too large also differs: a classification gives the general
    // message, a summary its own. The summary's 13 characters are not halved, so one request is
    // made. Missing assets count as unavailable, though only after a request.
    const std::vector<Case> cases = {
        {"a blank name, before availability is read",
         [&] { backend->availability_ = LanguageModelAvailability::unavailable({}); },
         [&] {
             // The blank name is at index 1, as the message says. The model is unavailable too, so
             // this error shows that the names are checked first.
             summarize(text, {u"A"_s, u" "_s});
         },
         SummarizerError::generationFailed(
             u"Invalid runtime category schema: Category choice at index 1 must not be blank."_s),
         0},
        {"no names", [] {}, [&] { classify(text, {}); },
         SummarizerError::generationFailed(u"Invalid runtime category schema: Category choices must not be empty."_s),
         0},
        {"the model is unavailable", [&] { backend->availability_ = LanguageModelAvailability::unavailable({}); },
         [&] { summarize(text); }, SummarizerError(SummarizerError::Case::unavailable), 0},
        {"missing assets", [&] { backend->fail(Generation::assetsUnavailable); }, [&] { summarize(text); },
         SummarizerError(SummarizerError::Case::unavailable), 1},
        {"a guardrail in a classification", [&] { backend->fail(Generation::guardrailViolation); },
         [&] { classify(text); }, SummarizerError(SummarizerError::Case::safetyPolicyRefused), 1},
        {"a classification too large for the context", [&] { backend->fail(Generation::exceededContextWindowSize); },
         [&] { classify(text); }, SummarizerError::generationFailed(u"Something went wrong."_s), 1},
        {"a summary too large even when short", [&] { backend->fail(Generation::exceededContextWindowSize); },
         [&] { summarize(text); },
         SummarizerError::generationFailed(u"The article is too long for the language model."_s), 1},
        {"an answer without tags", [&] { backend->answer(uR"({"tldr":"S","category":"Tech"})"_s); },
         [&] { summarize(text); }, SummarizerError::generationFailed(u"Something went wrong."_s), 1},
    };
    for (const auto& c : cases) {
        // Each case starts with no requests, no leftover answers and an available model. The
        // diagnostics are not reset, so the check after the loop needs the answer without tags to
        // remain the last case.
        backend->requests.clear();
        backend->answers.clear();
        backend->availability_ = LanguageModelAvailability::available();
        c.script();
        EXPECT_EQ(summarizerErrorOf(c.run), c.expected) << c.why;
        EXPECT_EQ(backend->requests.size(), c.requests) << c.why;
    }
    // The unreadable answer is the attempt's `other`, named by its error.
    EXPECT_EQ(attempts().back(),
              test::attempt(Mode::structured, text.size(), Outcome::other,
                            u"GeneratedContent.ContentError.missingProperty"_s));
}

TEST_F(SystemModelSummarizerTest, AnAnswerInTheFallbackCategoryIsCheckedOnceMore)
{
    const QStringList japanese = {u"政治"_s, u"その他"_s};
    backend->answer(summaryJson(u"S"_s, u"その他"_s));
    // Only the category is asked for the second time; the summary and tags come from the first
    // answer.
    backend->answer(uR"({"category":"政治"})"_s);
    EXPECT_EQ(summarize(u"Article text."_s, japanese).category, u"政治"_s);
    ASSERT_EQ(backend->requests.size(), 2u);
    const auto& recheck = backend->requests[1];
    EXPECT_EQ(recheck.schema->root().name(), u"CategoryRecheck"_s);
    EXPECT_EQ(recheck.schema->root().properties()[0].description, Prompts::recheckCategoryDescription(u"その他"_s));
    // The fallback name is still among the choices, so the model may confirm its first answer.
    EXPECT_EQ(recheck.schema->root().properties()[0].schema->choices(), (std::vector<QString>{u"政治"_s, u"その他"_s}));
    EXPECT_EQ(recheck.instructions, Prompts::recheckInstructions(u"その他"_s));
    // The second look sees the title and the new summary, not the article.
    EXPECT_EQ(recheck.prompt, u"Title: T\nSummary: S"_s);
    EXPECT_EQ(recheck.guardrails, Guardrails::standard);

    // A failing re-check keeps the first answer.
    backend->answer(summaryJson(u"S"_s, u"その他"_s));
    // A refusal here does not start the free-text route; the result of the first request is simply
    // returned.
    backend->fail(Generation::refusal);
    EXPECT_EQ(summarize(u"Article text."_s, japanese).category, u"その他"_s);

    // No re-check when it is off, when only fallback names are offered, or for a blank summary.
    SystemModelSummarizer without(SummarizationRetryLadder(300, diagnostics), CategoryPromptVersion::legacy, false);
    backend->requests.clear();
    backend->answer(summaryJson(u"S"_s, u"その他"_s));
    EXPECT_EQ(test::awaitTask(without.summarize(u"T"_s, u"x"_s, japanese, context, {})).category, u"その他"_s);
    backend->answer(uR"({"category":"その他","tags":[]})"_s);
    // Both offered names are fallback names, so a second look could not lead to a better category.
    EXPECT_EQ(classify(u"x"_s, {u"その他"_s, u"Other"_s}).category, u"その他"_s);
    backend->answer(uR"({"category":"その他","tags":[]})"_s);
    // In a classification the given text is what a re-check would show the model, and here it is
    // only white space.
    EXPECT_EQ(classify(u" \n"_s, japanese).category, u"その他"_s);
    // Three calls with one request each; any re-check would have added a fourth.
    EXPECT_EQ(backend->requests.size(), 3u);
}

TEST_F(SystemModelSummarizerTest, AStoppedRequestEndsWithCancellationAndNoEvent)
{
    // The answer is held back, so the request is still open when the stop arrives.
    const auto hold = backend->hold(summaryJson(u"S"_s, u"Tech"_s));
    std::stop_source stop;
    auto task = summarizer.summarize(u"T"_s, u"Article text."_s, names, context, stop.get_token());
    // Waits until the backend has the request, so that the stop hits a running generation and not
    // a call that has yet to begin.
    ASSERT_TRUE(test::spinUntil([&] { return backend->waiting == 1; }));
    stop.request_stop();
    EXPECT_THROW(test::awaitTask(std::move(task)), CancellationError);
    // An abandoned attempt is not recorded at all, not even as a failure.
    EXPECT_TRUE(attempts().empty());
}

// Uses no fixture, since the matching is a static function that needs neither a backend nor a
// recorder.
TEST(SystemModelSummarizerMatchCategory, FreeTextAnswersToNames)
{
    struct Case {
        QString answer;
        // The order counts: it settles ties, and the first name is the last resort.
        QStringList categories;
        QString expected;
    };
    // When nothing matches, an offered fallback name is chosen, or else the first name, as with
    // "Birds" and "Fish". In the tie both "Fish" and "Bird" have four letters and occur in the
    // answer; "Fish" wins by its place in the list, although "Bird" comes first in the answer.
    // "Bird" is found inside "Birds", so a name need not be a whole word.
    const std::vector<Case> cases = {
        {u"It covers Tech and 政治"_s, names, u"政治"_s},  // "Politics", its longest alias, beats "Tech"
        {u"「政治」。"_s, names, u"政治"_s},
        {u"  tech!"_s, names, u"Tech"_s},
        {u"Politics"_s, {u"Tech"_s, u"政治"_s}, u"政治"_s},  // a built-in category by another name
        {u"Nothing fits here"_s, names, u"その他"_s},
        {u"Nothing fits here"_s, {u"Birds"_s, u"Fish"_s}, u"Birds"_s},
        {u"Birds and fish"_s, {u"Fish"_s, u"Bird"_s}, u"Fish"_s},  // a tie keeps the earlier name
        {u"Café culture"_s, {u"cafe"_s, u"Other"_s}, u"cafe"_s},   // case and diacritics folded
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemModelSummarizer::matchCategory(c.answer, c.categories), c.expected) << c.answer.toStdString();
}
