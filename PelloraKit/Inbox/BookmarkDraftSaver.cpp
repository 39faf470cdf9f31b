/*
 * Saves a shared draft as a new bookmark or returns the bookmark it belongs to to unread.
 * prepare() first applies source retention and judges the page capture; a lookup then leads either
 * to an existing bookmark, updated and passed to markUnread(), or to add(). save() looks up by URL
 * identity and then by id, returnToUnread() the other way round. The overloads that take a
 * repository do the work and require the main thread; the others pass the saver's own repository
 * and throw if there is none.
 */
#include "PelloraKit/Inbox/BookmarkDraftSaver.h"

#include "PelloraKit/Extraction/SharedPageCaptureAdoption.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "PelloraShareCore/Inbox/BookmarkSourceRetentionPolicy.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

#include <tuple>

namespace pellora {

struct BookmarkDraftSaver::Prepared {
    BookmarkDraft draft;
    // What the capture yields, adoptable or not: its image and favicon are used even when its text
    // is not.
    std::optional<ExtractedContent> pageContent;
    // A copy of pageContent, set only if that passes isAdoptable(). It supplies the source text
    // and the processing profile of a new bookmark.
    std::optional<ExtractedContent> adoptedContent;
    PageCaptureDisposition disposition = PageCaptureDisposition::absent;
};

BookmarkDraftSaver::BookmarkDraftSaver(std::shared_ptr<BookmarkRepository> repository,
                                       std::shared_ptr<const SharedSaveSignal> signal, const Clock& clock)
    : repository_(std::move(repository)), signal_(std::move(signal)), clock_(&clock)
{}

BookmarkDraftSaver::Prepared BookmarkDraftSaver::prepare(const BookmarkDraft& draft)
{
    // Retention comes first, and everything after it reads prepared.draft; going back to the
    // argument would bring back source text that the policy dropped.
    Prepared prepared{draft.applyingSourceRetention(), std::nullopt, std::nullopt, PageCaptureDisposition::absent};
    if (prepared.draft.capture)
        prepared.pageContent = SharedPageCaptureAdoption::extractedContent(*prepared.draft.capture);
    if (prepared.pageContent && SharedPageCaptureAdoption::isAdoptable(*prepared.pageContent))
        prepared.adoptedContent = prepared.pageContent;
    // Only a decoded capture is judged by its content. Decoded without adoptable content, which
    // includes a draft that carries no capture, counts as insufficientThenFetched.
    switch (prepared.draft.inputContext.captureLoadState) {
    case PageCaptureLoadState::decoded:
        prepared.disposition = prepared.adoptedContent ? PageCaptureDisposition::adopted
                                                       : PageCaptureDisposition::insufficientThenFetched;
        break;
    case PageCaptureLoadState::absent: prepared.disposition = PageCaptureDisposition::absent; break;
    case PageCaptureLoadState::decodeFailed: prepared.disposition = PageCaptureDisposition::decodeFailed; break;
    }
    return prepared;
}

// Picks the latest of the bookmarks that share the URL's identity, or null if there are none.
// Arrival counts first, or creation where no arrival is set: one created on day 1 that arrived on
// day 9 beats one created on day 5 that has no arrival.
std::shared_ptr<Bookmark> BookmarkDraftSaver::urlMatch(const QString& urlString, BookmarkRepository& repository)
{
    const QString key = BookmarkURLIdentity::normalize(urlString);
    const auto order = [](const Bookmark& bookmark) {
        // The id's text breaks ties between equal dates, so the choice does not depend on the
        // order in which the repository lists the candidates.
        return std::make_tuple(bookmark.arrivedAt().value_or(bookmark.createdAt()), bookmark.createdAt(),
                               Uuid::text(bookmark.id()));
    };
    std::shared_ptr<Bookmark> best;
    for (const auto& candidate : repository.bookmarksWithURLIdentity(key)) {
        if (!best || order(*best) < order(*candidate))
            best = candidate;
    }
    return best;
}

// Fills in an image or favicon that is missing but does not replace one, and leaves title and text
// alone. Nothing is saved here: markUnread() must follow.
void BookmarkDraftSaver::refresh(Bookmark& bookmark, const Prepared& prepared)
{
    if (prepared.pageContent) {
        if (!bookmark.imageURL() && prepared.pageContent->imageURL)
            bookmark.setImageURL(prepared.pageContent->imageURL);
        if (!bookmark.faviconURL() && prepared.pageContent->faviconURL)
            bookmark.setFaviconURL(prepared.pageContent->faviconURL);
    }
    recordInputContext(bookmark, prepared);
}

// Overwrites what an earlier share recorded, so the fields describe the latest one. Like
// refresh(), it leaves saving to the caller.
void BookmarkDraftSaver::recordInputContext(Bookmark& bookmark, const Prepared& prepared)
{
    const SharedInputContext& context = prepared.draft.inputContext;
    bookmark.setInputOrigin(context.origin);
    bookmark.setCaptureDisposition(prepared.disposition);
    bookmark.setCaptureTextSize(context.captureTextSize);
    bookmark.setCaptureBlockCount(context.captureBlockCount);
    const qint64 features = context.captureFeatures.rawValue;
    // A raw value outside the valid range is stored as absent, so the bookmark does not carry
    // flags that cannot be read back.
    bookmark.setCaptureFeatureFlagsRaw(SharedCaptureFeatures::isValidRawValue(features) ? std::optional(features)
                                                                                        : std::nullopt);
}

// Expects the other changes to the bookmark to be made already, since its save is the one that
// stores them. The new arrival date also puts this bookmark ahead in later urlMatch() calls for
// the same URL.
std::shared_ptr<Bookmark> BookmarkDraftSaver::markUnread(const std::shared_ptr<Bookmark>& bookmark,
                                                         BookmarkRepository& repository) const
{
    const Date now = clock_->now();
    bookmark->setIsRead(false);
    bookmark->setArrivedAt(now);
    bookmark->setUpdatedAt(now);
    repository.save(bookmark);
    return bookmark;
}

std::shared_ptr<Bookmark> BookmarkDraftSaver::add(const QUuid& id, const QString& urlString,
                                                  const std::optional<Prepared>& prepared,
                                                  const std::optional<Date>& fallbackDate,
                                                  BookmarkRepository& repository) const
{
    const Date now = clock_->now();
    Bookmark::Values values;
    values.id = id;
    values.urlString = urlString;
    values.processingStatus = ProcessingStatus::pending;
    values.tags = QList<std::shared_ptr<Tag>>{};
    values.updatedAt = now;
    // The creation date is the draft's if it has one, else the fallback, else now; the draft's is
    // applied further down.
    values.createdAt = fallbackDate.value_or(now);
    // Points into `prepared`, which the caller keeps alive for the whole call; null when there is
    // no draft or its capture was not adoptable.
    const ExtractedContent* adopted = nullptr;
    if (prepared) {
        const BookmarkDraft& draft = prepared->draft;
        adopted = prepared->adoptedContent ? &*prepared->adoptedContent : nullptr;
        // With a draft, its own URL replaces the `urlString` argument, which counts only when
        // there is none.
        values.urlString = draft.urlString;
        values.title = draft.title;
        std::optional<QString> sourceText;
        if (adopted)
            sourceText = BookmarkSourceRetentionPolicy::retained(adopted->sourceText);
        // Text of the adopted page wins. If the policy retains none of it, the draft's text is
        // used, which prepare() has already put through retention.
        values.sourceText = sourceText ? sourceText : draft.sourceText;
        if (prepared->pageContent) {
            values.faviconURL = prepared->pageContent->faviconURL;
            values.imageURL = prepared->pageContent->imageURL;
        }
        if (adopted) {
            // Marks the text as coming from an adopted capture; without one the version keeps its
            // default.
            values.extractionPolicyVersion = adoptedExtractionPolicyVersion;
            values.processingProfile = adopted->processingProfile;
        }
        if (draft.createdAt)
            values.createdAt = draft.createdAt;
        values.createdTimeZoneIdentifier = draft.createdTimeZoneIdentifier;
    }
    auto bookmark = Bookmark::make(values);
    // make() always writes a profile; only adopted content sets one.
    if (!adopted)
        bookmark->setProcessingProfileRaw(std::nullopt);
    if (prepared)
        recordInputContext(*bookmark, *prepared);
    bookmark->setCompanionAutomaticEligible(true);
    repository.save(bookmark);
    // Recorded after the save, so whoever follows up the id can find the bookmark, and a save that
    // throws leaves no signal. Bookmarks returned to unread record none.
    if (signal_)
        signal_->record(bookmark->id());
    return bookmark;
}

std::shared_ptr<Bookmark> BookmarkDraftSaver::save(const BookmarkDraft& draft, BookmarkRepository& repository) const
{
    requireMainThread("BookmarkDraftSaver::save");
    const Prepared prepared = prepare(draft);
    // URL identity goes first, so a page shared again under a new draft id lands on the bookmark
    // it already has instead of making a second one.
    if (auto match = urlMatch(prepared.draft.urlString, repository)) {
        refresh(*match, prepared);
        return markUnread(match, repository);
    }
    // Reached when no bookmark shares the URL's identity but one has the draft's id. Only the
    // input context is recorded; unlike on a URL match, a missing image or favicon is not filled
    // in.
    if (auto byID = repository.bookmark(prepared.draft.id)) {
        recordInputContext(*byID, prepared);
        return markUnread(byID, repository);
    }
    return add(prepared.draft.id, prepared.draft.urlString, prepared, std::nullopt, repository);
}

std::shared_ptr<Bookmark> BookmarkDraftSaver::returnToUnread(const QUuid& bookmarkID, const QString& urlString,
                                                             const std::optional<BookmarkDraft>& draft,
                                                             BookmarkRepository& repository,
                                                             const std::optional<Date>& fallbackDate) const
{
    requireMainThread("BookmarkDraftSaver::returnToUnread");
    const std::optional<Prepared> prepared = draft ? std::optional(prepare(*draft)) : std::nullopt;
    // The id goes first because the caller names a particular bookmark. If it no longer exists,
    // another one for the same URL takes its place, and failing that add() creates one under the
    // requested id.
    auto found = repository.bookmark(bookmarkID);
    if (!found)
        found = urlMatch(urlString, repository);
    if (found) {
        // Without a draft there is nothing to record: only the read state and the dates change.
        if (prepared)
            refresh(*found, *prepared);
        return markUnread(found, repository);
    }
    return add(bookmarkID, urlString, prepared, fallbackDate, repository);
}

// Needed by the overloads without a repository argument; a saver built with a null repository can
// still be used through the others.
BookmarkRepository& BookmarkDraftSaver::ownRepository() const
{
    if (!repository_)
        throw BookmarkDraftSaverError();
    return *repository_;
}

BookmarkDraftSaveOutcome BookmarkDraftSaver::save(const BookmarkDraft& draft)
{
    BookmarkRepository& repository = ownRepository();
    const auto bookmark = save(draft, repository);
    // The ids tell what happened: if draft A matched bookmark B by URL, the result is
    // returnedToUnread(B). A bookmark with the draft's own id counts as created, whether it was
    // just added or found.
    return bookmark->id() == draft.id ? BookmarkDraftSaveOutcome::created(bookmark->id())
                                      : BookmarkDraftSaveOutcome::returnedToUnread(bookmark->id());
}

QUuid BookmarkDraftSaver::returnToUnread(const QUuid& bookmarkID, const QString& urlString,
                                         const std::optional<BookmarkDraft>& draft)
{
    // No fallback date is passed, so a bookmark that has to be created again is dated by the draft
    // or, failing that, by the current time. The returned id can differ from `bookmarkID` when the
    // URL lookup found another bookmark.
    BookmarkRepository& repository = ownRepository();
    return returnToUnread(bookmarkID, urlString, draft, repository, std::nullopt)->id();
}

}  // namespace pellora
