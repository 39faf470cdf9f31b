/*
 * Gives a fixed summary, but only for the expected input: summarize() runs check() on its title
 * and text and then returns result(). A mismatch, like the refusal in classify(), reaches the
 * caller when the task is awaited.
 */
#include "PelloraMac/Shell/ResummarizationContentIsolatedTestSummarizer.h"

#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "PelloraKit/SeedData/SeedData.h"
#include "PelloraMac/Shell/IsolatedResummarizationExtractor.h"
#include "PelloraMac/Shell/IsolatedResummarizationTestError.h"

namespace pellora {

SummaryResult ResummarizationContentIsolatedTestSummarizer::result()
{
    return SummaryResult{
        QStringLiteral("再要約後のテスト要約"), QStringLiteral("その他"), QStringList{QStringLiteral("更新タグ")}, {}};
}

void ResummarizationContentIsolatedTestSummarizer::check(const QString& title, const QString& text)
{
    using Case = IsolatedResummarizationTestError::Case;
    // The title is tested first, so when both inputs are wrong the run reports unexpectedTitle.
    if (title != SeedData::summaryBookmarkTitle)
        throw IsolatedResummarizationTestError(Case::unexpectedTitle);
    // An exact comparison: even a trimmed or added space in the extracted text fails the run.
    if (text != IsolatedResummarizationExtractor::sourceText())
        throw IsolatedResummarizationTestError(Case::unexpectedSourceText);
}

QCoro::Task<SummaryResult> ResummarizationContentIsolatedTestSummarizer::summarize(QString title, QString text,
                                                                                   QStringList,
                                                                                   ProcessingDiagnosticsContext,
                                                                                   std::stop_token)
{
    // The categories are ignored, so the fixed category comes back whether or not the caller
    // offered it.
    check(title, text);
    co_return result();
}

QCoro::Task<BookmarkClassificationResult> ResummarizationContentIsolatedTestSummarizer::classify(
    QString, QString, QStringList, ProcessingDiagnosticsContext, std::stop_token)
{
    throw SummarizerError(SummarizerError::Case::unavailable);
    // Not reached; it makes the function a coroutine, so the error above is stored in the task and
    // not thrown at the call.
    co_return BookmarkClassificationResult{};
}

}  // namespace pellora
