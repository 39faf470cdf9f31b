/*
 * Checks how search input becomes a BookmarkQuery by way of a language model. The first tests call
 * the static steps directly: date parsing, draft sanitising and prompt building. The later ones
 * run whole interpretations against a scripted backend installed as the default, which gives out
 * queued answers and failures and records the requests it receives. They also cover the literal
 * query used when the model fails or is unavailable, and the factory's choice between the two
 * interpreters.
 */
#include "PelloraKit/LibraryAI/SystemModelBookmarkQueryInterpreter.h"

#include "PelloraKit/LibraryAI/BookmarkQueryInterpreterError.h"
#include "PelloraKit/LibraryAI/BookmarkQuerySanitizationError.h"
#include "PelloraKit/LibraryAI/FallbackBookmarkQueryInterpreter.h"
#include "PelloraKit/LibraryAI/LiteralBookmarkQueryInterpreter.h"
#include "PelloraKit/LibraryAI/SummarizerFactory.h"
#include "platform/foundation/Iso8601.h"

#include "LibraryAITestSupport.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ScriptedLanguageModelBackend.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Interpreter = SystemModelBookmarkQueryInterpreter;
using Generation = LanguageModelSession::GenerationError::Case;

namespace {

// The text must be one that Iso8601::parse accepts, because the optional is dereferenced directly.
Date at(const char* text)
{
    return *Iso8601::parse(QString::fromLatin1(text));
}

// 2026-03-14T09:05:00Z
const Date march14 = at("2026-03-14T09:05:00Z");

}  // namespace

TEST(SystemModelBookmarkQueryInterpreterTest, ParsesStrictIsoDatesOnly)
{
    struct Case {
        std::optional<QString> text;
        std::optional<Date> expected;
    };
    // Offsets are applied to reach the same instant: 18:05 at +09:00 and 04:05 at -05:00 are both
    // 09:05 UTC. A date alone means midnight UTC. A time without a zone, an offset without a
    // colon, lower-case letters, a leading space, a day that does not exist and a point without
    // digits all give no date, as does an absent text.
    const std::vector<Case> cases = {
        {u"2026-03-14T09:05:00Z"_s, march14},
        {u"2026-03-14T18:05:00+09:00"_s, march14},
        {u"2026-03-14T04:05:00-05:00"_s, march14},
        {u"2026-03-14T09:05:00.250Z"_s, Date(march14.secondsSinceReferenceDate + 0.25)},
        {u"2026-03-14"_s, at("2026-03-14T00:00:00Z")},
        {u"2026-03-14 09:05"_s, std::nullopt},
        {u" 2026-03-14"_s, std::nullopt},
        {u"2026-03-14T09:05:00"_s, std::nullopt},
        {u"2026-03-14T09:05:00+0900"_s, std::nullopt},
        {u"2026-03-14t09:05:00z"_s, std::nullopt},
        {u"2026-02-30"_s, std::nullopt},
        {u"2026-03-14T09:05:00.Z"_s, std::nullopt},
        {u"last week"_s, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Interpreter::parseISODate(c.text), c.expected) << c.text.value_or(u"(none)"_s).toStdString();
}

TEST(SystemModelBookmarkQueryInterpreterTest, SanitisingADraft)
{
    // The unread flag is a condition by itself, so a draft with nothing else still makes a query.
    BookmarkQueryDraft unreadOnly;
    unreadOnly.unreadOnly = true;
    BookmarkQuery onlyUnread;
    onlyUnread.unreadOnly = true;
    EXPECT_EQ(Interpreter::sanitizeDraft(unreadOnly), onlyUnread);

    BookmarkQueryDraft full;
    full.text = u"  cooking  "_s;
    full.category = u" 旅行 "_s;
    // Covers trimming, case folding, a blank tag and full-width letters in one list.
    full.tags = {u" Swift"_s, u"SWIFT "_s, u"  "_s, u"ｒｕｓｔ"_s};
    full.createdAfter = u"2026-03-14"_s;
    full.createdBefore = u"yesterday"_s;
    const BookmarkQuery query = Interpreter::sanitizeDraft(full);
    EXPECT_EQ(query.text, u"cooking"_s);
    EXPECT_EQ(query.category, BookmarkCategory::travel);
    // The blank tag is dropped, but duplicates stay: " Swift" and "SWIFT " both become "swift" and
    // both are kept, in their original order.
    EXPECT_EQ(query.tags, (QStringList{u"swift"_s, u"swift"_s, u"rust"_s}));
    EXPECT_EQ(query.createdAfter, at("2026-03-14T00:00:00Z"));
    // A date that cannot be parsed drops only its own condition; the rest of the draft survives.
    EXPECT_EQ(query.createdBefore, std::nullopt);
    EXPECT_FALSE(query.unreadOnly);
    EXPECT_FALSE(query.includeNotes);

    // Here each field is set but none survives: the text is blank, the category is unknown and the
    // date is unreadable. With no condition left the call throws instead of returning an empty
    // query.
    BookmarkQueryDraft nothing;
    nothing.text = u"   "_s;
    nothing.category = u"Birds"_s;
    nothing.createdAfter = u"last week"_s;
    EXPECT_THROW(Interpreter::sanitizeDraft(nothing), BookmarkQuerySanitizationError);
}

TEST(SystemModelBookmarkQueryInterpreterTest, PromptAndInstructions)
{
    // The date comes from the argument and not from a clock, which is why the whole string can be
    // compared.
    EXPECT_EQ(Interpreter::prompt(u"news"_s, march14),
              u"Current date/time: 2026-03-14T09:05:00Z\nSearch input: news"_s);
    // Category names are listed in the content language, while the sentence about the answer
    // language names it in English. Only the two ends are compared, so the middle of the category
    // list is not fixed here.
    const QString instructions = Interpreter::instructions(AppContentLanguage::ja);
    EXPECT_TRUE(instructions.startsWith(
        u"You are an assistant that structures bookmark search filters.\nProcess on-device only. Return only "
        u"conditions explicitly stated or strongly implied by the input.\ncategory must be one of the following fixed "
        u"categories, or nil: レシピ, 旅行, "_s))
        << instructions.toStdString();
    EXPECT_TRUE(instructions.endsWith(
        u", その他\nDates must be ISO 8601.\nRespond with field values in Japanese where text applies."_s));
}

TEST(SystemModelBookmarkQueryInterpreterTest, ModelFailuresAndTheFallback)
{
    // The expected error message below is the English text, so the language is pinned first.
    test::PreferredLanguages languages({u"en"_s});
    auto backend = std::make_shared<test::ScriptedLanguageModelBackend>();
    test::InstalledDefaultBackend installed(backend);
    Interpreter interpreter;
    // Takes the interface so that the same call drives both the bare interpreter and the fallback.
    const auto interpret
        = [&](BookmarkQueryInterpreting& which) { return test::awaitTask(which.interpret(u" news "_s, march14, {})); };
    // Empty means the call succeeded. An error of another type is not caught and fails the test.
    const auto errorOf = [&]() -> std::optional<BookmarkQueryInterpreterError> {
        try {
            interpret(interpreter);
        } catch (const BookmarkQueryInterpreterError& error) {
            return error;
        }
        return std::nullopt;
    };

    backend->answer(uR"({"category":"Recipes","tags":[],"unreadOnly":false})"_s);
    EXPECT_EQ(interpret(interpreter).category, BookmarkCategory::recipe);
    ASSERT_EQ(backend->requests.size(), 1u);
    // Two spaces follow the colon, one from the prompt and one from the input, which shows that
    // the input is sent untrimmed.
    EXPECT_EQ(backend->requests[0].prompt, u"Current date/time: 2026-03-14T09:05:00Z\nSearch input:  news "_s);
    EXPECT_EQ(backend->requests[0].schema, BookmarkQueryDraft::generationSchema());
    EXPECT_TRUE(backend->requests[0].includeSchemaInPrompt);
    EXPECT_EQ(backend->requests[0].options, GenerationOptions{});

    // This is a readable answer without a single condition, so sanitising rejects it and the
    // interpreter reports that as a failed generation with the general message.
    backend->answer(uR"({"tags":[],"unreadOnly":false})"_s);
    EXPECT_EQ(errorOf(), BookmarkQueryInterpreterError::generationFailed(u"Something went wrong."_s));
    backend->fail(Generation::refusal);
    EXPECT_EQ(errorOf()->errorCase(), BookmarkQueryInterpreterError::Case::generationFailed);

    // Behind the fallback, every failure gives the literal query.
    FallbackBookmarkQueryInterpreter fallback(std::make_shared<Interpreter>(),
                                              std::make_shared<LiteralBookmarkQueryInterpreter>());
    backend->answer(uR"({"tags":[],"unreadOnly":false})"_s);
    EXPECT_EQ(interpret(fallback), LiteralBookmarkQueryInterpreter::query(u" news "_s));
    backend->availability_ = LanguageModelAvailability::unavailable({});
    EXPECT_EQ(errorOf(), BookmarkQueryInterpreterError(BookmarkQueryInterpreterError::Case::unavailable));
    EXPECT_TRUE(fallback.isAvailable());
    EXPECT_EQ(interpret(fallback), LiteralBookmarkQueryInterpreter::query(u" news "_s));
    // The four requests are the good answer, the empty one, the refusal and the empty one behind
    // the fallback. The two calls made while the model was unavailable sent none.
    EXPECT_EQ(backend->requests.size(), 4u);
}

TEST(SystemModelBookmarkQueryInterpreterTest, TheFactoryChoosesOnceByAvailability)
{
    auto backend = std::make_shared<test::ScriptedLanguageModelBackend>();
    test::InstalledDefaultBackend installed(backend);
    // While the model is available the factory returns the fallback interpreter, so a later
    // failure can still end in a literal query.
    EXPECT_NE(std::dynamic_pointer_cast<FallbackBookmarkQueryInterpreter>(SummarizerFactory::makeQueryInterpreter()),
              nullptr);

    backend->availability_ = LanguageModelAvailability::unavailable({});
    const auto literal = SummarizerFactory::makeQueryInterpreter();
    EXPECT_NE(std::dynamic_pointer_cast<LiteralBookmarkQueryInterpreter>(literal), nullptr);
    // A summarizer made now still reads availability itself.
    const auto summarizer = SummarizerFactory::makeSummarizer(std::make_shared<NoopProcessingDiagnosticsRecorder>());
    EXPECT_FALSE(summarizer->isAvailable());
    backend->availability_ = LanguageModelAvailability::available();
    EXPECT_TRUE(summarizer->isAvailable());
    // The model is available again, yet the interpreter made earlier remains literal and sends no
    // request. The summarizer above, by contrast, follows each change.
    EXPECT_EQ(test::awaitTask(literal->interpret(u"x"_s, march14, {})), LiteralBookmarkQueryInterpreter::query(u"x"_s));
    EXPECT_TRUE(backend->requests.empty());
}
