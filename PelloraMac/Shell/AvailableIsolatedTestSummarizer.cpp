/*
 * Serves test runs with a fixed summary whatever text is passed in, while a classification request
 * fails with an unavailable error.
 */
#include "PelloraMac/Shell/AvailableIsolatedTestSummarizer.h"

#include "PelloraKit/LibraryAI/SummarizerError.h"

namespace pellora {

SummaryResult AvailableIsolatedTestSummarizer::result()
{
    return SummaryResult{QStringLiteral("テスト要約"), QStringLiteral("その他"), {}, {}};
}

QCoro::Task<SummaryResult> AvailableIsolatedTestSummarizer::summarize(QString, QString, QStringList,
                                                                      ProcessingDiagnosticsContext, std::stop_token)
{
    co_return result();
}

QCoro::Task<BookmarkClassificationResult> AvailableIsolatedTestSummarizer::classify(QString, QString, QStringList,
                                                                                    ProcessingDiagnosticsContext,
                                                                                    std::stop_token)
{
    throw SummarizerError(SummarizerError::Case::unavailable);
    // Not reached, but the co_return makes this function a coroutine; without it the error would
    // be thrown at the call itself and not when the task is awaited.
    co_return BookmarkClassificationResult{};
}

}  // namespace pellora
