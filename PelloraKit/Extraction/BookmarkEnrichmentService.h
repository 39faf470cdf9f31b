#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/ArticleDestinationResolving.h"
#include "PelloraKit/Extraction/ContentExtractor.h"
#include "PelloraKit/Extraction/PageFetcher.h"
#include "PelloraKit/Library/BookmarkProcessingPhase.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"

#include <QCoroTask>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

class Bookmark;
class BookmarkImagePrefetching;
class BookmarkRepository;
class PageTargetValidator;

// Turns a bookmark's saved URL into stored article content: fetches the page, extracts and grades
// its text, follows portal and aggregator pages to the publisher's article (two hops at most), and
// writes title, images, text, profile and status back, but only while the bookmark is unchanged
// since the work began (its updatedAt compared exactly before each destination fetch, after each
// fetch and at write-back). Main thread only.
//
// Errors: CancellationError once `stop` is asked to stop (also for a transfer cancelled as such),
// recording nothing; the repository's errors unchanged; a fetch, extraction or grading failure as
// its own error (the batch and the recording variant record it on the bookmark first).
class BookmarkEnrichmentService {
public:
    using PhaseCallback = std::function<void(const QUuid& bookmarkID, std::optional<BookmarkProcessingPhase> phase)>;

    // What is taken of a bookmark before any network work.
    struct BookmarkSnapshot {
        QUuid id;
        Date updatedAt;
        QString urlString;
        friend bool operator==(const BookmarkSnapshot&, const BookmarkSnapshot&) = default;
    };

    static constexpr int maximumDestinationHops = 2;
    // The failure texts of content graded insufficient.
    static const QString shortTextReason;    // text shorter than 300 characters
    static const QString missingTextReason;  // no text, or 300 characters or more

    // The repository and the clock must outlive the service. Images are prefetched only after
    // `imageTargetValidator` found every address of their host public (the standard validator when
    // none is given: the system resolver within 5 seconds and the public-address policy).
    BookmarkEnrichmentService(BookmarkRepository& repository, std::shared_ptr<PageFetcher> fetcher,
                              std::shared_ptr<ContentExtractor> extractor,
                              std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics, const Clock& clock,
                              std::shared_ptr<const PageTargetValidator> imageTargetValidator = nullptr);
    ~BookmarkEnrichmentService();

    // The content of `urlString` (destinations followed) under `bookmarkID`'s diagnostics; writes
    // nothing to the library and prefetches nothing. Throws EnrichmentError::invalidURL for text
    // that forms no URL.
    QCoro::Task<ExtractedContent> enrich(QString urlString, QUuid bookmarkID, std::stop_token stop);
    // Every bookmark that needs it, newest first, one after another; returns how many were written.
    // A technical failure is recorded on its bookmark and the batch goes on; cancellation and
    // repository errors stop it.
    QCoro::Task<qint64> enrichPendingBookmarks(std::stop_token stop);
    // One bookmark; a technical failure is thrown as its error without being recorded.
    QCoro::Task<void> enrich(std::shared_ptr<Bookmark> bookmark, std::stop_token stop);
    // One bookmark; a technical failure is recorded on it, then its error is thrown.
    QCoro::Task<void> enrichRecordingFailure(std::shared_ptr<Bookmark> bookmark, std::stop_token stop);

    // Not ready, and without the current extraction policy (or insufficient under it).
    static bool needsEnrichment(const Bookmark& bookmark);
    static BookmarkSnapshot makeSnapshot(const Bookmark& bookmark);

    // Told when a bookmark enters fetching or analysing, and with no phase whenever it leaves
    // them (before anything is written).
    PhaseCallback onPhaseChange;
    // Warms the image cache after a write-back; none installed: no prefetch.
    std::shared_ptr<BookmarkImagePrefetching> imagePrefetcher;
    // The portal rule, then the aggregator rule, unless replaced.
    std::shared_ptr<const ArticleDestinationResolving> destinationResolver;

private:
    class TechnicalEnrichmentFailure;
    using ContinuationTest = std::function<bool()>;

    QCoro::Task<bool> enrichSnapshot(BookmarkSnapshot snapshot, std::stop_token stop);
    QCoro::Task<std::optional<ExtractedContent>> acquireContent(QString url, QUuid bookmarkID,
                                                                ContinuationTest shouldContinue, std::stop_token stop);
    QCoro::Task<std::optional<ExtractedContent>> acquireContentSteps(QString url, QUuid bookmarkID,
                                                                     ContinuationTest shouldContinue,
                                                                     std::stop_token stop);
    QCoro::Task<FetchedPage> fetchPage(QString url, QUuid bookmarkID, std::stop_token stop);
    QCoro::Task<ExtractedContent> extractContent(FetchedPage page, QUuid bookmarkID, std::stop_token stop);
    bool isUnchanged(const BookmarkSnapshot& snapshot) const;
    bool apply(const ExtractedContent& content, const BookmarkSnapshot& snapshot);
    void recordTechnicalFailure(const std::exception_ptr& error, const BookmarkSnapshot& snapshot);
    QCoro::Task<void> prefetchImage(std::optional<QString> imageURL, std::stop_token stop);
    void tellPhase(const QUuid& bookmarkID, std::optional<BookmarkProcessingPhase> phase);
    void startPhase(const QUuid& bookmarkID, BookmarkProcessingPhase phase);

    BookmarkRepository* repository_;
    std::shared_ptr<PageFetcher> fetcher_;
    std::shared_ptr<ContentExtractor> extractor_;
    std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics_;
    const Clock* clock_;
    std::shared_ptr<const PageTargetValidator> imageTargetValidator_;
};

}  // namespace pellora
