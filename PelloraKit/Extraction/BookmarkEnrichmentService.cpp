/*
 * Takes a bookmark from its saved URL to stored content in three stages: acquire over the network,
 * write back, then warm the image cache. The public coroutines differ mainly in what they do with
 * a failure, while the private ones share the work. Other main-thread code can run at each
 * co_await and may edit or delete the bookmark, so the work carries a snapshot and looks the
 * bookmark up again before writing. Failures travel inside the service in a private wrapper, which
 * keeps them apart from cancellation and repository errors until a public method unwraps or
 * records them.
 */
#include "PelloraKit/Extraction/BookmarkEnrichmentService.h"

#include "PelloraKit/Extraction/ArticleDestinationResolver.h"
#include "PelloraKit/Extraction/ContentRequirements.h"
#include "PelloraKit/Extraction/EnrichmentError.h"
#include "PelloraKit/Extraction/ExtractionPolicy.h"
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/PageTargetValidator.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "PelloraShareCore/Inbox/BookmarkSourceRetentionPolicy.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "PelloraShareCore/ShareSupport/BookmarkImagePrefetching.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Text.h"
#include "platform/network/PublicAddressPolicy.h"
#include "platform/network/SystemHostAddressResolver.h"
#include "platform/network/TransportError.h"

#include <QSet>
#include <stdexcept>

namespace pellora {

// A failure of the URL check, a fetch, an extraction or the grading, as opposed to cancellation
// and repository errors. Never leaves the service.
class BookmarkEnrichmentService::TechnicalEnrichmentFailure final : public std::exception {
public:
    // Keeps the original exception by pointer, so its dynamic type survives the wrapper and
    // std::rethrow_exception hands callers the very error that was caught.
    explicit TechnicalEnrichmentFailure(std::exception_ptr underlying) : underlying(std::move(underlying)) {}
    const char* what() const noexcept override { return "technical enrichment failure"; }
    std::exception_ptr underlying;
};

const QString BookmarkEnrichmentService::shortTextReason = QStringLiteral("本文が短いため要約できませんでした");
const QString BookmarkEnrichmentService::missingTextReason = QStringLiteral("十分な本文を取得できませんでした");

namespace {

constexpr qsizetype shortTextBoundary = 300;

// Text that parses as a URL reference; the empty text is none.
bool formsURL(const QString& text)
{
    // The URI grammar admits an empty string as a relative reference, so emptiness is tested apart
    // from parsing.
    return !text.isEmpty() && UrlComponents::parse(text).has_value();
}

// Calls `use` with the error held by `error`; one that is no std::exception reads as a generic one.
template <typename Use>
auto withError(const std::exception_ptr& error, Use use)
{
    if (const auto* caught = as<std::exception>(error))
        return use(*caught);
    // The generic error is a temporary that dies with this statement, so `use` must not keep a
    // reference to it. Both calls must also return the same type, as the return type is deduced.
    return use(std::runtime_error("unknown error"));
}

// The time limit is the page fetcher's own constant, so changing it there moves the image check
// too.
std::shared_ptr<const PageTargetValidator> standardImageTargetValidator()
{
    return std::make_shared<const PageTargetValidator>(
        std::make_shared<SystemHostAddressResolver>(),
        std::make_shared<DurationHostAddressResolutionTiming>(HttpPageFetcher::resolutionTimeout),
        PublicAddressPolicy::shared());
}

}  // namespace

// A null recorder or validator is replaced here, and later code calls both without a check.
// destinationResolver is public and may be set to null afterwards, which is why
// acquireContentSteps tests it.
BookmarkEnrichmentService::BookmarkEnrichmentService(BookmarkRepository& repository,
                                                     std::shared_ptr<PageFetcher> fetcher,
                                                     std::shared_ptr<ContentExtractor> extractor,
                                                     std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics,
                                                     const Clock& clock,
                                                     std::shared_ptr<const PageTargetValidator> imageTargetValidator)
    : destinationResolver(std::make_shared<ArticleDestinationResolver>(ArticleDestinationResolver::standard())),
      repository_(&repository), fetcher_(std::move(fetcher)), extractor_(std::move(extractor)),
      diagnostics_(std::move(diagnostics)), clock_(&clock),
      imageTargetValidator_(imageTargetValidator ? std::move(imageTargetValidator) : standardImageTargetValidator())
{
    if (!diagnostics_)
        diagnostics_ = std::make_shared<NoopProcessingDiagnosticsRecorder>();
}

BookmarkEnrichmentService::~BookmarkEnrichmentService() = default;

// Under the current policy version only insufficient content is tried again; pending and failed
// bookmarks are left alone. With no version or a different one, each status but ready qualifies.
// recordTechnicalFailure does not stamp the version, so a bookmark whose first fetch failed is
// picked up again by the next batch.
bool BookmarkEnrichmentService::needsEnrichment(const Bookmark& bookmark)
{
    const ProcessingStatus status = bookmark.processingStatus();
    if (status == ProcessingStatus::ready)
        return false;
    const auto version = bookmark.extractionPolicyVersion();
    return !version || *version != ExtractionPolicy::version || status == ProcessingStatus::insufficient;
}

BookmarkEnrichmentService::BookmarkSnapshot BookmarkEnrichmentService::makeSnapshot(const Bookmark& bookmark)
{
    return {bookmark.id(), bookmark.updatedAt(), bookmark.urlString()};
}

QCoro::Task<ExtractedContent> BookmarkEnrichmentService::enrich(QString urlString, QUuid bookmarkID,
                                                                std::stop_token stop)
{
    requireMainThread("BookmarkEnrichmentService::enrich");
    // Comes before the URL check, so a request already stopped records no diagnostics even for a
    // bad URL.
    checkCancellation(stop);
    if (!formsURL(urlString)) {
        const EnrichmentError error(EnrichmentError::Case::invalidURL);
        diagnostics_->record(ProcessingDiagnosticsEvent::fetchFailed(TechnicalFailure::from(error)),
                             ProcessingDiagnosticsContext::bookmark(bookmarkID));
        throw error;
    }
    std::optional<ExtractedContent> content;
    try {
        // No stored bookmark is involved, so there is nothing to compare: the null test leaves
        // cancellation as the only early end besides an error.
        auto acquiring = acquireContent(urlString, bookmarkID, nullptr, stop);
        content = co_await acquiring;
    } catch (const TechnicalEnrichmentFailure& failure) {
        std::rethrow_exception(failure.underlying);
    }
    // Empty content comes only from a failed continuation test, and none was passed; the check
    // keeps the dereference below valid regardless.
    if (!content)
        throw CancellationError();
    co_return ExtractedContent(*content);
}

// Snapshots are all taken before the first wait. A bookmark added later is left to the next batch,
// and one edited while it queued is dropped at the first updatedAt comparison, which follows its
// page fetch.
QCoro::Task<qint64> BookmarkEnrichmentService::enrichPendingBookmarks(std::stop_token stop)
{
    requireMainThread("BookmarkEnrichmentService::enrichPendingBookmarks");
    std::vector<BookmarkSnapshot> snapshots;
    for (const auto& bookmark : repository_->fetchBookmarks()) {
        if (needsEnrichment(*bookmark))
            snapshots.push_back(makeSnapshot(*bookmark));
    }
    qint64 written = 0;
    for (const BookmarkSnapshot& snapshot : snapshots) {
        std::exception_ptr technical;
        try {
            auto enriching = enrichSnapshot(snapshot, stop);
            // False means the bookmark changed or vanished midway: it is neither counted nor
            // recorded as failed.
            if (co_await enriching)
                ++written;
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (const TechnicalEnrichmentFailure& failure) {
            technical = failure.underlying;
        }
        if (technical) {
            // A stop that arrived along with the failure wins over recording it, so a cancelled
            // batch leaves this bookmark as it was.
            checkCancellation(stop);
            recordTechnicalFailure(technical, snapshot);
        }
    }
    co_return written;
}

QCoro::Task<void> BookmarkEnrichmentService::enrich(std::shared_ptr<Bookmark> bookmark, std::stop_token stop)
{
    requireMainThread("BookmarkEnrichmentService::enrich");
    const BookmarkSnapshot snapshot = makeSnapshot(*bookmark);
    try {
        // The result is dropped on purpose of the signature: a bookmark changed meanwhile ends
        // this call normally, with nothing written and no error.
        auto enriching = enrichSnapshot(snapshot, stop);
        co_await enriching;
    } catch (const TechnicalEnrichmentFailure& failure) {
        std::rethrow_exception(failure.underlying);
    }
}

QCoro::Task<void> BookmarkEnrichmentService::enrichRecordingFailure(std::shared_ptr<Bookmark> bookmark,
                                                                    std::stop_token stop)
{
    requireMainThread("BookmarkEnrichmentService::enrichRecordingFailure");
    const BookmarkSnapshot snapshot = makeSnapshot(*bookmark);
    std::exception_ptr technical;
    try {
        auto enriching = enrichSnapshot(snapshot, stop);
        co_await enriching;
    } catch (const TechnicalEnrichmentFailure& failure) {
        technical = failure.underlying;
    }
    if (technical) {
        checkCancellation(stop);
        // Should this lookup or save throw, the repository's error reaches the caller in place of
        // the technical one.
        recordTechnicalFailure(technical, snapshot);
        std::rethrow_exception(technical);
    }
}

// Answers true only after apply has saved. Technical failures leave still wrapped, and each caller
// decides whether to record them, unwrap them or both.
QCoro::Task<bool> BookmarkEnrichmentService::enrichSnapshot(BookmarkSnapshot snapshot, std::stop_token stop)
{
    checkCancellation(stop);
    if (!formsURL(snapshot.urlString)) {
        const EnrichmentError error(EnrichmentError::Case::invalidURL);
        diagnostics_->record(ProcessingDiagnosticsEvent::fetchFailed(TechnicalFailure::from(error)),
                             ProcessingDiagnosticsContext::bookmark(snapshot.id));
        // Wrapped like a failed fetch, so the batch records the bad URL on its bookmark and moves
        // on instead of stopping.
        throw TechnicalEnrichmentFailure(std::make_exception_ptr(error));
    }
    // The test owns a copy of the snapshot because it outlives this expression and is called
    // between fetches. It also holds `this`, so the service must outlive the coroutine.
    auto acquiring = acquireContent(
        snapshot.urlString, snapshot.id, [this, snapshot] { return isUnchanged(snapshot); }, stop);
    const std::optional<ExtractedContent> content = co_await acquiring;
    if (!content)
        co_return false;
    checkCancellation(stop);
    if (!apply(*content, snapshot))
        co_return false;
    // Runs after the save, so the stored text does not wait for the image host to be checked.
    auto prefetching = prefetchImage(content->imageURL, stop);
    co_await prefetching;
    co_return true;
}

// A deleted bookmark counts as changed, and so does one the repository fails to read: the work
// then ends quietly with nothing written. apply repeats the lookup without a catch, so there the
// error does reach the caller.
bool BookmarkEnrichmentService::isUnchanged(const BookmarkSnapshot& snapshot) const
{
    try {
        const auto bookmark = repository_->bookmark(snapshot.id);
        return bookmark && bookmark->updatedAt() == snapshot.updatedAt;
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<ExtractedContent>> BookmarkEnrichmentService::acquireContent(QString url, QUuid bookmarkID,
                                                                                       ContinuationTest shouldContinue,
                                                                                       std::stop_token stop)
{
    // Every way out, content, none, error or cancellation, leaves the phases first.
    auto steps = settled(acquireContentSteps(url, bookmarkID, std::move(shouldContinue), stop));
    // The error arrives as a value, so the phase callback runs once, on a single path, before
    // anything is rethrown.
    Settled<std::optional<ExtractedContent>> content = co_await std::move(steps);
    tellPhase(bookmarkID, std::nullopt);
    if (content.error)
        std::rethrow_exception(content.error);
    // Dereferencing yields the inner optional, which may be empty: the bookmark changed, but
    // nothing failed.
    co_return std::move(*content);
}

QCoro::Task<std::optional<ExtractedContent>> BookmarkEnrichmentService::acquireContentSteps(
    QString url, QUuid bookmarkID, ContinuationTest shouldContinue, std::stop_token stop)
{
    // Two different ways to stop: cancellation throws, a changed bookmark gives false.
    // Cancellation is tested first, so it prevails when both hold.
    const auto mayGoOn = [&] {
        checkCancellation(stop);
        return !shouldContinue || shouldContinue();
    };

    startPhase(bookmarkID, BookmarkProcessingPhase::fetching);
    auto firstFetch = fetchPage(url, bookmarkID, stop);
    FetchedPage page = co_await firstFetch;
    if (!mayGoOn())
        co_return std::nullopt;
    startPhase(bookmarkID, BookmarkProcessingPhase::analyzing);
    auto firstExtraction = extractContent(page, bookmarkID, stop);
    ExtractedContent content = co_await firstExtraction;

    // Destinations as the rules answered them, so one found again is not fetched twice.
    QSet<QString> visited{page.effectiveURL};
    // If page A names B, B names C and C names D, hop 0 fetches B, hop 1 fetches C, and the loop
    // ends with C's content. If B names A's effective URL instead, the visited set ends the loop
    // at hop 1 with B's content.
    for (int hop = 0; hop < maximumDestinationHops; ++hop) {
        const std::optional<QString> destination
            = destinationResolver ? destinationResolver->destination(page) : std::nullopt;
        if (!destination || visited.contains(*destination))
            break;
        visited.insert(*destination);
        // Extraction has suspended since the last test, so this one spares a request for a
        // bookmark that changed during it. The test after the fetch spares the extraction in the
        // same way.
        if (!mayGoOn())
            co_return std::nullopt;
        startPhase(bookmarkID, BookmarkProcessingPhase::fetching);
        auto fetching = fetchPage(*destination, bookmarkID, stop);
        page = co_await fetching;
        if (!mayGoOn())
            co_return std::nullopt;
        startPhase(bookmarkID, BookmarkProcessingPhase::analyzing);
        auto extracting = extractContent(page, bookmarkID, stop);
        // Page and content are replaced together, so the next hop judges the new page and only the
        // last extraction is returned. A destination that fails to load fails the whole work; the
        // earlier page's content is not used instead.
        content = co_await extracting;
    }
    checkCancellation(stop);
    co_return content;
}

namespace {

// Cancellation in any of its forms becomes CancellationError; anything else is technical.
template <typename Failure>
[[noreturn]] void rethrowClassified(std::exception_ptr error, const std::stop_token& stop)
{
    // A transfer cancelled as such counts even when no stop was requested. The token is tested as
    // well because a stop may surface as some unrelated error, which would otherwise be recorded
    // against the bookmark.
    if (isCancellation(error) || holds<TransportError>(error, TransportError::Case::cancelled) || stop.stop_requested())
        throw CancellationError();
    // The type arrives as a template argument because the wrapper is private to the service and a
    // free function cannot name it.
    throw Failure(error);
}

}  // namespace

QCoro::Task<FetchedPage> BookmarkEnrichmentService::fetchPage(QString url, QUuid bookmarkID, std::stop_token stop)
{
    auto fetching = settled(fetcher_->fetch(url, ProcessingDiagnosticsContext::bookmark(bookmarkID), stop));
    Settled<FetchedPage> page = co_await std::move(fetching);
    if (page.succeeded())
        co_return std::move(*page);
    rethrowClassified<TechnicalEnrichmentFailure>(page.error, stop);
}

QCoro::Task<ExtractedContent> BookmarkEnrichmentService::extractContent(FetchedPage page, QUuid bookmarkID,
                                                                        std::stop_token stop)
{
    auto extracting = settled(extractor_->extract(page, ProcessingDiagnosticsContext::bookmark(bookmarkID), stop));
    Settled<ExtractedContent> content = co_await std::move(extracting);
    if (content.succeeded())
        co_return std::move(*content);
    rethrowClassified<TechnicalEnrichmentFailure>(content.error, stop);
}

// Nothing suspends between the comparison and the save, so no other main-thread work can edit the
// bookmark in between. False means it is gone or has changed.
bool BookmarkEnrichmentService::apply(const ExtractedContent& content, const BookmarkSnapshot& snapshot)
{
    const auto bookmark = repository_->bookmark(snapshot.id);
    if (!bookmark || bookmark->updatedAt() != snapshot.updatedAt)
        return false;
    const std::optional<QString> text = Text::nonBlankTrimmed(content.sourceText);
    // Tested before the first setter, so content graded sufficient but too thin for its profile is
    // rejected with the bookmark object still unmodified.
    if (content.quality == ExtractionQuality::sufficient
        && !ContentRequirements::isSatisfied(text, content.processingProfile)) {
        const EnrichmentError error(EnrichmentError::Case::emptyExtractedText);
        diagnostics_->record(ProcessingDiagnosticsEvent::extractionFailed(TechnicalFailure::from(error)),
                             ProcessingDiagnosticsContext::bookmark(snapshot.id));
        throw TechnicalEnrichmentFailure(std::make_exception_ptr(error));
    }

    // Absent values keep what the bookmark had. An empty title or image URL is ignored too,
    // whereas a favicon URL is taken whenever present.
    if (content.title && !content.title->isEmpty())
        bookmark->setTitle(*content.title);
    if (content.faviconURL)
        bookmark->setFaviconURL(content.faviconURL);
    if (content.imageURL && !content.imageURL->isEmpty())
        bookmark->setImageURL(content.imageURL);
    // Stamped for either grade. With the pending status set below it takes the bookmark out of
    // later batches; with insufficient the bookmark stays in them.
    bookmark->setExtractionPolicyVersion(ExtractionPolicy::version);
    bookmark->setProcessingProfile(content.processingProfile);
    bookmark->setCompanionInputFingerprint(std::nullopt);
    if (content.quality == ExtractionQuality::insufficient) {
        // 299 graphemes of trimmed text give the short reason, 300 the missing one. Absent text
        // has no length to judge and also reads as missing. The stored failure is the same in both
        // cases.
        const bool isShort = text && Text::graphemeCount(*text) < shortTextBoundary;
        bookmark->setSourceText(std::nullopt);
        bookmark->setFailureReason(isShort ? shortTextReason : missingTextReason);
        bookmark->setProcessingStatus(ProcessingStatus::insufficient);
        bookmark->setProcessingFailure(
            BookmarkProcessingFailure::fromError(EnrichmentError(EnrichmentError::Case::emptyExtractedText),
                                                 BookmarkProcessingFailure::Phase::fetch, false, clock_->now()));
    } else {
        bookmark->setSourceText(BookmarkSourceRetentionPolicy::retained(text));
        // Clears what an earlier failed attempt left, so a successful retry does not keep showing
        // its error.
        bookmark->setFailureReason(std::nullopt);
        bookmark->setProcessingFailure(std::nullopt);
        bookmark->setProcessingStatus(ProcessingStatus::pending);
    }
    repository_->save(bookmark);
    return true;
}

void BookmarkEnrichmentService::recordTechnicalFailure(const std::exception_ptr& error,
                                                       const BookmarkSnapshot& snapshot)
{
    // The snapshot rule holds for failures too: an error from an outdated attempt is not written
    // onto a bookmark edited since.
    const auto bookmark = repository_->bookmark(snapshot.id);
    if (!bookmark || bookmark->updatedAt() != snapshot.updatedAt)
        return;
    withError(error, [&](const std::exception& caught) {
        // Content already insufficient under the current policy keeps that status and only loses
        // its text, so the next batch tries it again. Otherwise a lasting error marks the bookmark
        // failed, while a transient one leaves its status alone. The reason and failure details
        // are replaced in each case.
        if (bookmark->processingStatus() == ProcessingStatus::insufficient
            && bookmark->extractionPolicyVersion() == ExtractionPolicy::version)
            bookmark->setSourceText(std::nullopt);
        else if (!PageFetchError::isTransient(caught))
            bookmark->setProcessingStatus(ProcessingStatus::failed);
        bookmark->setFailureReason(KitLocalization::localizedDescription(caught));
        bookmark->setProcessingFailure(BookmarkProcessingFailure::fromError(
            caught, BookmarkProcessingFailure::Phase::fetch, false, clock_->now()));
    });
    repository_->save(bookmark);
}

QCoro::Task<void> BookmarkEnrichmentService::prefetchImage(std::optional<QString> imageURL, std::stop_token stop)
{
    if (!imagePrefetcher || !imageURL)
        co_return;
    const auto components = UrlComponents::parse(*imageURL);
    // An address without a scheme, such as "/img/a.png", is dropped here; it is not resolved
    // against the page.
    if (!components || !components->scheme)
        co_return;
    const QString scheme = components->scheme->toLower();
    if (scheme != u"http" && scheme != u"https")
        co_return;
    // The image address comes from the page: it is only requested once every address of its host
    // is public, so no page can make the companion reach this machine or its network.
    bool permitted = false;
    // Any validation error, a stop included, simply means no prefetch: the bookmark is already
    // saved, and an image must not turn that into a failure.
    try {
        auto validating = imageTargetValidator_->validate(*imageURL, stop);
        co_await validating;
        permitted = true;
    } catch (...) {}
    if (!permitted)
        co_return;
    auto prefetching = imagePrefetcher->prefetch(*imageURL, stop);
    co_await prefetching;
}

void BookmarkEnrichmentService::tellPhase(const QUuid& bookmarkID, std::optional<BookmarkProcessingPhase> phase)
{
    // Calling an empty std::function throws, so a service without a listener skips the call.
    if (onPhaseChange)
        onPhaseChange(bookmarkID, phase);
}

// Only starts go to diagnostics; leaving the phases is told to the callback alone, through
// tellPhase.
void BookmarkEnrichmentService::startPhase(const QUuid& bookmarkID, BookmarkProcessingPhase phase)
{
    tellPhase(bookmarkID, phase);
    diagnostics_->record(ProcessingDiagnosticsEvent::phaseStarted(phase),
                         ProcessingDiagnosticsContext::bookmark(bookmarkID));
}

}  // namespace pellora
