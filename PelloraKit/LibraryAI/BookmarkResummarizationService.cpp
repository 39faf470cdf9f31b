#include "PelloraKit/LibraryAI/BookmarkResummarizationService.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/LibraryAI/BookmarkResummarizationError.h"
#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"
#include "PelloraKit/LibraryAI/ProcessingFailureRecord.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Text.h"

namespace pellora {

BookmarkResummarizationService::BookmarkResummarizationService(BookmarkRepository& repository,
                                                               std::shared_ptr<BookmarkEnriching> enrichment,
                                                               BookmarkSummarizationService& summarization,
                                                               const Clock& clock)
    : repository_(repository), enrichment_(std::move(enrichment)), summarization_(summarization), clock_(clock)
{}

bool BookmarkResummarizationService::isSufficient(const ExtractedContent& content)
{
    if (!content.sourceText || content.quality == ExtractionQuality::insufficient)
        return false;
    const qsizetype minimum = content.processingProfile == ContentProcessingProfile::standardArticle
        ? BookmarkSummarizationService::standardMinimumCharacters
        : BookmarkSummarizationService::shortMinimumCharacters;
    return Text::graphemeCount(Text::trimmed(*content.sourceText)) >= minimum;
}

void BookmarkResummarizationService::recordFailure(const std::exception_ptr& error,
                                                   const BookmarkAIReplacementSnapshot& snapshot,
                                                   const std::stop_token& stop)
{
    checkCancellation(stop);
    const auto bookmark = repository_.bookmark(snapshot.id);
    if (!bookmark || !snapshot.matches(*bookmark))
        return;
    checkCancellation(stop);
    bookmark->setProcessingFailure(
        processingFailureOf(error, BookmarkProcessingFailure::Phase::fetch, true, clock_.now()));
    repository_.save(bookmark);
}

QCoro::Task<bool> BookmarkResummarizationService::run(BookmarkAIReplacementSnapshot snapshot, std::stop_token stop)
{
    if (snapshot.processingStatus != ProcessingStatus::ready)
        throw BookmarkResummarizationError(BookmarkResummarizationError::Case::ineligible);

    auto enriching = settled(enrichment_->enrich(snapshot.urlString, snapshot.id,
                                                 ProcessingDiagnosticsContext::bookmark(snapshot.id), stop));
    const Settled<ExtractedContent> enriched = co_await std::move(enriching);
    if (enriched.error) {
        if (!isCancellation(enriched.error))
            recordFailure(enriched.error, snapshot, stop);
        std::rethrow_exception(enriched.error);
    }
    const std::optional<ExtractedContent>& content = enriched.value;
    checkCancellation(stop);

    std::shared_ptr<Bookmark> bookmark;
    try {
        bookmark = repository_.bookmark(snapshot.id);
    } catch (...) {
        checkCancellation(stop);
        throw;
    }
    checkCancellation(stop);
    if (!bookmark || !snapshot.matches(*bookmark))
        co_return false;

    if (!isSufficient(*content)) {
        const BookmarkResummarizationError insufficient(BookmarkResummarizationError::Case::insufficientContent);
        recordFailure(std::make_exception_ptr(insufficient), snapshot, stop);
        throw insufficient;
    }
    checkCancellation(stop);
    auto summarizing = summarization_.resummarize(snapshot, Text::trimmed(*content->sourceText), stop);
    co_return co_await summarizing;
}

QCoro::Task<bool> BookmarkResummarizationService::resummarize(std::shared_ptr<Bookmark> bookmark, std::stop_token stop)
{
    requireMainThread("BookmarkResummarizationService::resummarize");
    checkCancellation(stop);
    auto running = run(BookmarkAIReplacementSnapshot::of(*bookmark), stop);
    co_return co_await running;
}

}  // namespace pellora
