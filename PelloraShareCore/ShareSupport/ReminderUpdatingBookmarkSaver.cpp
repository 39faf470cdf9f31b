/*
 * Forwards saves to the wrapped persister and, after an asynchronous save that returned an
 * outcome, awaits one reminder refresh before handing that outcome back. The refresh can delay the
 * outcome but does not change it.
 */
#include "PelloraShareCore/ShareSupport/ReminderUpdatingBookmarkSaver.h"

#include "PelloraShareCore/ShareSupport/UnreadReminderCoordinator.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

namespace {
PELLORA_LOGGING_CATEGORY(lcUnreadReminder, "UnreadReminder")
}

ReminderUpdatingBookmarkSaver::ReminderUpdatingBookmarkSaver(std::shared_ptr<BookmarkDraftPersisting> persister,
                                                             std::shared_ptr<UnreadReminderCoordinator> coordinator)
    : persister_(std::move(persister)), coordinator_(std::move(coordinator))
{}

BookmarkDraftSaveOutcome ReminderUpdatingBookmarkSaver::save(const BookmarkDraft& draft)
{
    return persister_->save(draft);
}

QCoro::Task<BookmarkDraftSaveOutcome> ReminderUpdatingBookmarkSaver::saveAsync(BookmarkDraft draft,
                                                                               std::stop_token stop)
{
    requireMainThread("ReminderUpdatingBookmarkSaver::saveAsync");
    // Both pointers are copied into the coroutine frame, so the two objects survive the awaits
    // below even if this saver is destroyed meanwhile. Nothing after this point may touch a
    // member.
    const auto persister = persister_;
    const auto coordinator = coordinator_;
    auto saving = persister->saveAsync(std::move(draft), stop);
    const BookmarkDraftSaveOutcome outcome = co_await std::move(saving);
    bool refreshed = false;
    // A save that threw has already left the coroutine. A stop seen here skips the refresh and
    // ends in the same log line as a failed one.
    if (!stop.stop_requested()) {
        try {
            auto refreshing = coordinator->refresh(std::nullopt, {}, {}, stop);
            co_await std::move(refreshing);
            refreshed = true;
        } catch (const std::exception&) {
            refreshed = false;
        }
    }
    if (!refreshed)
        qCCritical(lcUnreadReminder) << "Share saved, but unread reminder could not be refreshed. Main app will retry.";
    co_return outcome;
}

}  // namespace pellora
