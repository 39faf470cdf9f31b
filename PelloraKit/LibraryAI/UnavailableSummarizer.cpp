/*
 * Stands in for a summarizer where there is none to use: both requests fail with the same error
 * and ignore their arguments.
 */
#include "PelloraKit/LibraryAI/UnavailableSummarizer.h"

#include "PelloraKit/LibraryAI/SummarizerError.h"

namespace pellora {

QCoro::Task<SummaryResult> UnavailableSummarizer::summarize(QString, QString, QStringList, ProcessingDiagnosticsContext,
                                                            std::stop_token)
{
    throw SummarizerError(SummarizerError::Case::unavailable);
    // Never reached, but its co_return makes the function a coroutine, so the error arrives when
    // the task is awaited.
    co_return SummaryResult{};
}

QCoro::Task<BookmarkClassificationResult> UnavailableSummarizer::classify(QString, QString, QStringList,
                                                                          ProcessingDiagnosticsContext, std::stop_token)
{
    throw SummarizerError(SummarizerError::Case::unavailable);
    co_return BookmarkClassificationResult{};
}

}  // namespace pellora
