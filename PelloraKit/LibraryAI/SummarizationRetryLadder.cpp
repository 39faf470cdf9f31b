#include "PelloraKit/LibraryAI/SummarizationRetryLadder.h"

#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraKit/LibraryAI/SummarizationAttemptFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Text.h"

#include <array>

namespace pellora {

namespace {

using Mode = LadderAttempt::Mode;
using Outcome = LadderAttempt::Outcome;
using FailureCase = SummarizationAttemptFailure::Case;

constexpr qsizetype shortestAnswer = 15;
constexpr qsizetype refusalWindow = 40;

const std::array<const char16_t*, 26> refusalPhrases = {u"i can't",
                                                        u"i cannot",
                                                        u"i can not",
                                                        u"i am unable to",
                                                        u"i'm unable to",
                                                        u"i won't be able to",
                                                        u"i'm not able to",
                                                        u"i am not able to",
                                                        u"i'm sorry, but",
                                                        u"i am sorry, but",
                                                        u"as an ai",
                                                        u"要約できません",
                                                        u"要約することはできません",
                                                        u"要約することができません",
                                                        u"お手伝いできません",
                                                        u"対応できません",
                                                        u"お答えできません",
                                                        u"无法总结",
                                                        u"无法概括",
                                                        u"无法提供",
                                                        u"無法摘要",
                                                        u"無法總結",
                                                        u"無法提供",
                                                        u"요약할 수 없습니다",
                                                        u"요약할 수 없어요",
                                                        u"도와드릴 수 없습니다"};

Outcome outcomeOf(FailureCase failure)
{
    switch (failure) {
    case FailureCase::inputTooLarge: return Outcome::inputTooLarge;
    case FailureCase::unsupportedLanguage: return Outcome::unsupportedLanguage;
    case FailureCase::refused: return Outcome::refused;
    case FailureCase::other: return Outcome::other;
    }
    return Outcome::other;
}

}  // namespace

SummarizationRetryLadder::SummarizationRetryLadder(qsizetype minimumCharacters,
                                                   std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics)
    : minimumCharacters_(minimumCharacters), diagnostics_(std::move(diagnostics))
{}

void SummarizationRetryLadder::record(LadderAttempt attempt, const ProcessingDiagnosticsContext& context) const
{
    if (diagnostics_)
        diagnostics_->record(ProcessingDiagnosticsEvent::ladderAttempted(std::move(attempt)), context);
}

template <typename T>
QCoro::Task<T> SummarizationRetryLadder::runAttempt(Mode mode, QString input, bool shrinksInput,
                                                    std::function<QCoro::Task<T>(QString)> operation,
                                                    ProcessingDiagnosticsContext context) const
{
    for (;;) {
        const qsizetype characters = Text::graphemeCount(input);
        std::optional<FailureCase> failure;
        try {
            auto attempt = operation(input);
            T value = co_await attempt;
            record(LadderAttempt{mode, characters, Outcome::succeeded, std::nullopt}, context);
            co_return value;
        } catch (const SummarizationAttemptFailure& error) {
            if (error.errorCase() == FailureCase::other) {
                const std::exception_ptr underlying = error.underlying();
                if (!isCancellation(underlying))
                    record(LadderAttempt{mode, characters, Outcome::other,
                                         TechnicalFailure::from(underlying).qualifiedName()},
                           context);
                if (underlying)
                    std::rethrow_exception(underlying);
                throw;
            }
            record(LadderAttempt{mode, characters, outcomeOf(error.errorCase()), std::nullopt}, context);
            failure = error.errorCase();
        }
        const bool shrinks
            = shrinksInput && (*failure == FailureCase::inputTooLarge || *failure == FailureCase::unsupportedLanguage);
        const qsizetype half = characters / 2;
        if (!shrinks || half < minimumCharacters_)
            throw SummarizationAttemptFailure(*failure);
        input = Text::prefixGraphemes(input, half);
    }
}

QCoro::Task<SummaryResult> SummarizationRetryLadder::run(QString text, StructuredOperation structured,
                                                         TextOperation plain, TextOperation plainCategory,
                                                         ProcessingDiagnosticsContext context) const
{
    try {
        auto first = runAttempt<SummaryResult>(Mode::structured, text, true, structured, context);
        co_return co_await first;
    } catch (const SummarizationAttemptFailure& failure) {
        if (failure.errorCase() != FailureCase::refused)
            throw;
    }
    const TextOperation checkedPlain = [plain](QString input) -> QCoro::Task<QString> {
        auto answering = plain(std::move(input));
        QString answer = co_await answering;
        if (looksLikeRefusal(answer))
            throw SummarizationAttemptFailure(FailureCase::refused);
        co_return answer;
    };
    auto summarizing = runAttempt<QString>(Mode::plain, text, true, checkedPlain, context);
    const QString summary = co_await summarizing;
    try {
        auto second = runAttempt<SummaryResult>(Mode::structured, summary, false, structured, context);
        co_return co_await second;
    } catch (const SummarizationAttemptFailure& failure) {
        if (failure.errorCase() != FailureCase::refused)
            throw;
    }
    auto choosing = runAttempt<QString>(Mode::plainCategory, summary, false, plainCategory, context);
    QString category = co_await choosing;
    co_return SummaryResult{summary, std::move(category), {}, {}};
}

bool SummarizationRetryLadder::looksLikeRefusal(const QString& answer)
{
    const QString trimmed = Text::trimmed(answer);
    if (Text::graphemeCount(trimmed) < shortestAnswer)
        return true;
    QString window = Text::prefixGraphemes(trimmed, refusalWindow);
    // Models often write the typographic apostrophe; the phrases have the plain one.
    window.replace(QChar(0x2019), u'\'').replace(QChar(0x02BC), u'\'');
    const QString lowered = Text::lowercased(window);
    for (const char16_t* phrase : refusalPhrases)
        if (lowered.contains(QString::fromUtf16(phrase)))
            return true;
    return false;
}

}  // namespace pellora
