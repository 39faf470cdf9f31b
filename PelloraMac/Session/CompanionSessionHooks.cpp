#include "PelloraMac/Session/CompanionSessionHooks.h"

namespace pellora::CompanionSessionHooks {

namespace {

// A coroutine over its parameters, not a capturing lambda: captures of a lambda coroutine live in
// the lambda object, which the caller may drop while the task runs.
QCoro::Task<void> handOff(std::weak_ptr<CompanionSession> weak, std::shared_ptr<Bookmark> bookmark)
{
    const std::shared_ptr<CompanionSession> session = weak.lock();
    if (!session)
        co_return;
    session->sourceReady(bookmark);
    session->startSourceDelivery();
}

}  // namespace

WillDelete willDelete(std::weak_ptr<CompanionSession> session)
{
    return [weak = std::move(session)](const QUuid& bookmarkID) {
        if (const std::shared_ptr<CompanionSession> live = weak.lock())
            live->willDeleteBookmark(bookmarkID);
    };
}

SourceReady sourceReady(std::weak_ptr<CompanionSession> session)
{
    return
        [weak = std::move(session)](std::shared_ptr<Bookmark> bookmark) { return handOff(weak, std::move(bookmark)); };
}

SyncedDuplicateConsolidator::PrepareCompanionMerge prepareCompanionMerge(std::weak_ptr<CompanionSession> session)
{
    return [weak = std::move(session)](const SyncedBookmarkMergeResult& result,
                                       const QList<SyncedBookmarkRecord>& records) {
        const std::shared_ptr<CompanionSession> live = weak.lock();
        return live ? live->applyBookmarkMerge(result, records) : true;
    };
}

}  // namespace pellora::CompanionSessionHooks
