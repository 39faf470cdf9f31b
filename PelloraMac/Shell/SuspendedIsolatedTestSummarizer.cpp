/*
 * Keeps a summary in flight for an hour of the clock's time before giving the fixed result of
 * another test summarizer, while classification fails without waiting.
 */
#include "PelloraMac/Shell/SuspendedIsolatedTestSummarizer.h"

#include "PelloraKit/LibraryAI/SummarizerError.h"
#include "PelloraMac/Shell/ResummarizationContentIsolatedTestSummarizer.h"
#include "platform/foundation/MonotonicClock.h"

namespace pellora {

QCoro::Task<SummaryResult> SuspendedIsolatedTestSummarizer::summarize(QString, QString, QStringList,
                                                                      ProcessingDiagnosticsContext,
                                                                      std::stop_token stop)
{
    auto sleeping = clock_->sleep(suspension, stop);
    co_await std::move(sleeping);
    co_return ResummarizationContentIsolatedTestSummarizer::result();
}

QCoro::Task<BookmarkClassificationResult> SuspendedIsolatedTestSummarizer::classify(QString, QString, QStringList,
                                                                                    ProcessingDiagnosticsContext,
                                                                                    std::stop_token)
{
    throw SummarizerError(SummarizerError::Case::unavailable);
    // Never reached, but a co_return makes this function a coroutine: the exception is kept in the
    // task and met on co_await, not thrown at the call.
    co_return BookmarkClassificationResult{};
}

}  // namespace pellora
