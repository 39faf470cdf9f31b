#pragma once

#include "PelloraKit/LibraryAI/BookmarkAIReplacementSnapshot.h"
#include "PelloraKit/LibraryAI/BookmarkEnriching.h"
#include "platform/foundation/Clock.h"

#include <QCoroTask>
#include <exception>
#include <memory>
#include <stop_token>

namespace pellora {

class Bookmark;
class BookmarkRepository;
class BookmarkSummarizationService;

// Processes a ready bookmark again from the start: fetches and extracts its page anew, checks that
// the fresh text is long enough and has the summarization service summarise it and replace the
// bookmark's AI results. Both steps may take long while the user edits, so the work goes on (and
// a failure is recorded) only while the stored bookmark still matches a snapshot taken first; a
// bookmark changed or deleted meanwhile ends the call with false, nothing written. A recorded
// failure (phase fetch, isUpdate) never changes the status: the bookmark stays ready with its old
// summary. Records no diagnostics itself. Main thread; the collaborators must outlive the service.
class BookmarkResummarizationService {
public:
    BookmarkResummarizationService(BookmarkRepository& repository, std::shared_ptr<BookmarkEnriching> enrichment,
                                   BookmarkSummarizationService& summarization, const Clock& clock);

    // True when the AI results were replaced. Throws BookmarkResummarizationError (ineligible:
    // not ready; insufficientContent), CancellationError, or the enrichment's, the repository's
    // or the summarization's error. A save that fails while recording a failure replaces the
    // error being recorded.
    QCoro::Task<bool> resummarize(std::shared_ptr<Bookmark> bookmark, std::stop_token stop);

    // Whether extracted content is enough to summarise: present, graded sufficient, and at least
    // 300 characters once trimmed (80 for a bulletin or a blurb).
    static bool isSufficient(const ExtractedContent& content);

private:
    QCoro::Task<bool> run(BookmarkAIReplacementSnapshot snapshot, std::stop_token stop);
    void recordFailure(const std::exception_ptr& error, const BookmarkAIReplacementSnapshot& snapshot,
                       const std::stop_token& stop);

    BookmarkRepository& repository_;
    std::shared_ptr<BookmarkEnriching> enrichment_;
    BookmarkSummarizationService& summarization_;
    const Clock& clock_;
};

}  // namespace pellora
