/*
 * Turns a shared payload into a pending bookmark and stores it through a repository. The shorter
 * overload builds a private controller, context and repository, then hands over to the one that
 * takes a repository, so both build the bookmark identically. That one fills the values, makes the
 * record, adjusts it and saves it last.
 */
#include "PelloraKit/Inbox/IncomingBookmarkSaver.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraShareCore/Inbox/BookmarkSourceRetentionPolicy.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/MainThread.h"
#include "platform/records/ModelContext.h"

namespace pellora {

namespace {

// A present title wins even when it is empty. Otherwise the address supplies its host, and the
// whole address when it has none.
QString titleFor(const SharedItemPayload& payload)
{
    if (payload.title)
        return *payload.title;
    if (const auto components = UrlComponents::parse(payload.urlString); components && components->hasNonEmptyHost())
        return *components->host;
    return payload.urlString;
}

}  // namespace

std::shared_ptr<Bookmark> IncomingBookmarkSaver::save(const SharedItemPayload& payload, const Clock& clock,
                                                      PersistenceController::Environment environment)
{
    requireMainThread("IncomingBookmarkSaver::save");
    // Destruction runs in reverse: repository, context, then controller.
    const PersistenceController controller(false, true, std::move(environment));
    ModelContext context(controller.container());
    SqliteBookmarkRepository repository(context, clock);
    return save(payload, repository, clock);
}

std::shared_ptr<Bookmark> IncomingBookmarkSaver::save(const SharedItemPayload& payload, BookmarkRepository& repository,
                                                      const Clock& clock)
{
    requireMainThread("IncomingBookmarkSaver::save");
    Bookmark::Values values;
    values.urlString = payload.urlString;
    values.title = titleFor(payload);
    values.sourceText = BookmarkSourceRetentionPolicy::retained(payload.sourceText);
    values.processingStatus = ProcessingStatus::pending;
    values.tags = QList<std::shared_ptr<Tag>>{};
    // The clock is read twice, so updatedAt may differ slightly from createdAt.
    values.createdAt = clock.now();
    values.updatedAt = clock.now();
    auto bookmark = Bookmark::make(values);
    // make() always writes a profile; this bookmark has none yet.
    bookmark->setProcessingProfileRaw(std::nullopt);
    // Set before the save, so the flag is part of what gets stored.
    bookmark->setCompanionAutomaticEligible(true);
    repository.save(bookmark);
    return bookmark;
}

}  // namespace pellora
