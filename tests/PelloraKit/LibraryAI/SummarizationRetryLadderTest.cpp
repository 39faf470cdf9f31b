#include "PelloraKit/LibraryAI/SummarizationRetryLadder.h"

#include "PelloraKit/LibraryAI/SummarizationAttemptFailure.h"
#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "platform/foundation/Text.h"

#include "LibraryAITestSupport.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Mode = LadderAttempt::Mode;
using Outcome = LadderAttempt::Outcome;
using FailureCase = SummarizationAttemptFailure::Case;

namespace {

// Scripted attempt operations: each call takes the next outcome of its queue (a value or an
// error) and records its input.
struct FakeOperations {
    std::deque<std::variant<SummaryResult, std::exception_ptr>> structuredOutcomes;
    std::deque<std::variant<QString, std::exception_ptr>> plainOutcomes;
    std::deque<std::variant<QString, std::exception_ptr>> categoryOutcomes;
    std::vector<std::pair<Mode, QString>> calls;

    template <typename T>
    static T take(std::deque<std::variant<T, std::exception_ptr>>& queue)
    {
        if (queue.empty())
            throw std::logic_error("no outcome left");
        auto next = queue.front();
        if (queue.size() > 1)
            queue.pop_front();  // the last outcome repeats
        if (auto* error = std::get_if<std::exception_ptr>(&next))
            std::rethrow_exception(*error);
        return std::get<T>(next);
    }

    SummarizationRetryLadder::StructuredOperation structured()
    {
        return [this](QString input) -> QCoro::Task<SummaryResult> {
            calls.emplace_back(Mode::structured, input);
            co_return take(structuredOutcomes);
        };
    }
    SummarizationRetryLadder::TextOperation plain()
    {
        return [this](QString input) -> QCoro::Task<QString> {
            calls.emplace_back(Mode::plain, input);
            co_return take(plainOutcomes);
        };
    }
    SummarizationRetryLadder::TextOperation plainCategory()
    {
        return [this](QString input) -> QCoro::Task<QString> {
            calls.emplace_back(Mode::plainCategory, input);
            co_return take(categoryOutcomes);
        };
    }
};

std::exception_ptr failed(FailureCase failure)
{
    return std::make_exception_ptr(SummarizationAttemptFailure(failure));
}

std::exception_ptr other(std::exception_ptr error)
{
    return std::make_exception_ptr(SummarizationAttemptFailure::other(std::move(error)));
}

const SummaryResult structuredResult{u"Structured."_s, u"Tech"_s, {u"swift"_s}, {{u"swift"_s, {u"Swift Lang"_s}}}};
const QString plainSummary = u"The article reports that a new compiler was released."_s;
const QUuid bookmarkID = QUuid::createUuid();

struct LadderRun {
    std::optional<SummaryResult> result;
    std::exception_ptr error;
    std::vector<LadderAttempt> attempts;
    std::vector<std::pair<Mode, QString>> calls;
};

LadderRun run(FakeOperations& operations, const QString& text)
{
    auto diagnostics = std::make_shared<test::RecordingDiagnostics>();
    const SummarizationRetryLadder ladder(300, diagnostics);
    LadderRun out;
    try {
        out.result
            = test::awaitTask(ladder.run(text, operations.structured(), operations.plain(), operations.plainCategory(),
                                         ProcessingDiagnosticsContext::bookmark(bookmarkID)));
    } catch (...) {
        out.error = std::current_exception();
    }
    for (const auto& [attempt, context] : test::ladderAttempts(*diagnostics)) {
        EXPECT_EQ(context.bookmarkID, bookmarkID);
        out.attempts.push_back(attempt);
    }
    out.calls = operations.calls;
    return out;
}

std::optional<FailureCase> attemptFailureOf(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SummarizationAttemptFailure& failure) {
        return failure.errorCase();
    } catch (...) {}
    return std::nullopt;
}

}  // namespace

TEST(SummarizationRetryLadderTest, AnInputThatStaysTooLargeHalvesDownToTheMinimumThenFails)
{
    FakeOperations operations;
    operations.structuredOutcomes = {failed(FailureCase::inputTooLarge)};
    const LadderRun got = run(operations, QString(5000, u'a'));
    EXPECT_EQ(attemptFailureOf(got.error), FailureCase::inputTooLarge);
    const std::vector<qint64> sizes = {5000, 2500, 1250, 625, 312};
    ASSERT_EQ(got.attempts.size(), sizes.size());
    ASSERT_EQ(got.calls.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(got.attempts[i], test::attempt(Mode::structured, sizes[i], Outcome::inputTooLarge));
        EXPECT_EQ(got.calls[i], std::make_pair(Mode::structured, QString(sizes[i], u'a')));
    }

    // An unsupported language shrinks the same way; 599 characters cannot shrink (299 < 300).
    FakeOperations language;
    language.structuredOutcomes = {failed(FailureCase::unsupportedLanguage)};
    const LadderRun tooShort = run(language, QString(599, u'a'));
    EXPECT_EQ(attemptFailureOf(tooShort.error), FailureCase::unsupportedLanguage);
    EXPECT_EQ(tooShort.attempts, std::vector{test::attempt(Mode::structured, 599, Outcome::unsupportedLanguage)});
}

TEST(SummarizationRetryLadderTest, HalvesCountCharactersNotCodeUnits)
{
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;  // one grapheme, eight code units
    QString text;
    for (int i = 0; i < 1000; ++i)
        text += family;
    FakeOperations operations;
    operations.structuredOutcomes = {failed(FailureCase::inputTooLarge), structuredResult};
    const LadderRun got = run(operations, text);
    ASSERT_TRUE(got.result);
    EXPECT_EQ(got.attempts,
              (std::vector{test::attempt(Mode::structured, 1000, Outcome::inputTooLarge),
                           test::attempt(Mode::structured, 500, Outcome::succeeded)}));
    EXPECT_EQ(got.calls[1].second, text.left(500 * family.size()));
}

TEST(SummarizationRetryLadderTest, RefusalsFallBackThroughTheFreeTextModes)
{
    struct Case {
        const char* why;
        std::deque<std::variant<SummaryResult, std::exception_ptr>> structured;
        std::deque<std::variant<QString, std::exception_ptr>> plain;
        std::deque<std::variant<QString, std::exception_ptr>> category;
        std::optional<SummaryResult> result;
        std::optional<FailureCase> failure;
        std::vector<LadderAttempt> attempts;
    };
    const qint64 summaryLength = plainSummary.size();
    const std::vector<Case> cases = {
        {"the structured answer",
         {structuredResult},
         {},
         {},
         structuredResult,
         std::nullopt,
         {test::attempt(Mode::structured, 400, Outcome::succeeded)}},
        {"refused, then a structured answer over the free-text summary",
         {failed(FailureCase::refused), structuredResult},
         {plainSummary},
         {},
         structuredResult,
         std::nullopt,
         {test::attempt(Mode::structured, 400, Outcome::refused), test::attempt(Mode::plain, 400, Outcome::succeeded),
          test::attempt(Mode::structured, summaryLength, Outcome::succeeded)}},
        {"refused twice, then a free-text category",
         {failed(FailureCase::refused)},
         {plainSummary},
         {u"X"_s},
         SummaryResult{plainSummary, u"X"_s, {}, {}},
         std::nullopt,
         {test::attempt(Mode::structured, 400, Outcome::refused), test::attempt(Mode::plain, 400, Outcome::succeeded),
          test::attempt(Mode::structured, summaryLength, Outcome::refused),
          test::attempt(Mode::plainCategory, summaryLength, Outcome::succeeded)}},
        {"refused, then the summary is too large: no shrinking over the summary",
         {failed(FailureCase::refused), failed(FailureCase::inputTooLarge)},
         {plainSummary},
         {},
         std::nullopt,
         FailureCase::inputTooLarge,
         {test::attempt(Mode::structured, 400, Outcome::refused), test::attempt(Mode::plain, 400, Outcome::succeeded),
          test::attempt(Mode::structured, summaryLength, Outcome::inputTooLarge)}},
        {"a free-text apology is a refusal",
         {failed(FailureCase::refused)},
         {u"I'm sorry, but I can not summarise this article for you."_s},
         {},
         std::nullopt,
         FailureCase::refused,
         {test::attempt(Mode::structured, 400, Outcome::refused), test::attempt(Mode::plain, 400, Outcome::refused)}},
        {"too large is not a refusal: no free text",
         {failed(FailureCase::inputTooLarge)},
         {plainSummary},
         {},
         std::nullopt,
         FailureCase::inputTooLarge,
         {test::attempt(Mode::structured, 400, Outcome::inputTooLarge)}},
    };
    for (const auto& c : cases) {
        FakeOperations operations;
        operations.structuredOutcomes = c.structured;
        operations.plainOutcomes = c.plain;
        operations.categoryOutcomes = c.category;
        const LadderRun got = run(operations, QString(400, u'b'));
        EXPECT_EQ(got.result, c.result) << c.why;
        EXPECT_EQ(attemptFailureOf(got.error), c.failure) << c.why;
        EXPECT_EQ(got.attempts, c.attempts) << c.why;
    }
}

TEST(SummarizationRetryLadderTest, OtherFailuresEndTheRunWithTheirOwnErrorAndCancellationIsNotRecorded)
{
    FakeOperations cancelled;
    cancelled.structuredOutcomes = {other(std::make_exception_ptr(CancellationError()))};
    const LadderRun stopped = run(cancelled, QString(400, u'c'));
    EXPECT_THROW(std::rethrow_exception(stopped.error), CancellationError);
    EXPECT_TRUE(stopped.attempts.empty());

    FakeOperations broken;
    broken.structuredOutcomes = {other(std::make_exception_ptr(SummarizerError::generationFailed(u"m"_s)))};
    const LadderRun failedRun = run(broken, QString(400, u'c'));
    try {
        std::rethrow_exception(failedRun.error);
    } catch (const SummarizerError& error) {
        EXPECT_EQ(error, SummarizerError::generationFailed(u"m"_s));
    }
    EXPECT_EQ(failedRun.attempts,
              std::vector{test::attempt(Mode::structured, 400, Outcome::other, u"SummarizerError.generationFailed"_s)});

    // An error the operation did not classify passes unrecorded.
    FakeOperations unclassified;
    unclassified.structuredOutcomes = {std::make_exception_ptr(test::SampleError())};
    const LadderRun passed = run(unclassified, QString(400, u'c'));
    EXPECT_THROW(std::rethrow_exception(passed.error), test::SampleError);
    EXPECT_TRUE(passed.attempts.empty());
}

TEST(SummarizationRetryLadderTest, LooksLikeRefusal)
{
    struct Case {
        QString answer;
        bool refusal;
    };
    const std::vector<Case> cases = {
        {u"I’m sorry, but I can’t help with that."_s, true},  // typographic apostrophes
        {u"Iʼm unable to summarise this."_s, true},           // modifier letter apostrophe
        {u"要約できません。"_s, true},
        {u"  short answer  "_s, true},  // 12 characters once trimmed
        {u"Twenty characters ok"_s, false},
        {u"Fifteen chars.."_s, false},
        {u"AS AN AI language model, I think this article is good."_s, true},
        {u"The article covers a lot of ground, and then: I cannot say more."_s, false},  // past 40 characters
        {u"요약할 수 없습니다. 다른 글을 시도해 주세요."_s, true},
    };
    for (const auto& [answer, refusal] : cases)
        EXPECT_EQ(SummarizationRetryLadder::looksLikeRefusal(answer), refusal) << answer.toStdString();
}

TEST(SummarizationRetryLadderTest, AttemptFailuresCompareByCaseAndSummarizerErrorsByMessage)
{
    EXPECT_EQ(SummarizationAttemptFailure::other(std::make_exception_ptr(CancellationError())),
              SummarizationAttemptFailure::other(std::make_exception_ptr(test::SampleError())));
    EXPECT_NE(SummarizationAttemptFailure(FailureCase::refused), SummarizationAttemptFailure(FailureCase::other));
    EXPECT_NE(SummarizerError::generationFailed(u"a"_s), SummarizerError::generationFailed(u"b"_s));
    EXPECT_EQ(SummarizerError(SummarizerError::Case::unavailable), SummarizerError(SummarizerError::Case::unavailable));
}
