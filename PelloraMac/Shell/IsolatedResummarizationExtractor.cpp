/*
 * Supplies the same extraction result whatever page, context or stop token it is given, finishing
 * without suspending on other work.
 */
#include "PelloraMac/Shell/IsolatedResummarizationExtractor.h"

namespace pellora {

QString IsolatedResummarizationExtractor::sourceText()
{
    // The sentence has 10 characters, so the text is 800 long.
    return QStringLiteral("再要約用の本文です。").repeated(80);
}

QCoro::Task<ExtractedContent> IsolatedResummarizationExtractor::extract(FetchedPage, ProcessingDiagnosticsContext,
                                                                        std::stop_token)
{
    // Marked sufficient and as a standard article, whatever was fetched.
    co_return ExtractedContent{title,
                               sourceText(),
                               QStringLiteral("https://example.com/new.ico"),
                               QStringLiteral("https://example.com/new.jpg"),
                               ExtractionQuality::sufficient,
                               ContentProcessingProfile::standardArticle};
}

}  // namespace pellora
