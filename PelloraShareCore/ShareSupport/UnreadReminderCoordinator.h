#pragma once

#include "PelloraShareCore/ShareSupport/UnreadReminderNotificationClient.h"
#include "PelloraShareCore/ShareSupport/UnreadReminderStore.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellora {

class SharedBookmarkInbox;

// Decides whether an unread reminder is pending and what it says. A refresh reads the stored
// state, takes the settings or unread lists a caller supplies, adds the shares still waiting in
// the inbox, counts the distinct unread articles (BookmarkURLIdentity keys), features the newest,
// and asks the client to schedule that reminder or to remove the pending one. The whole refresh is
// one withLock of the store, the client's awaits included.
//
// Main thread; holds nothing of its own (the state file and the client's pending reminder are the
// whole state). The collaborators are set once; the coordinator must outlive its calls.
class UnreadReminderCoordinator {
public:
    // Each called at most once per refresh, inside the lock, and only when enabled and authorized.
    using URLProvider = std::function<std::vector<QString>()>;
    using ArticleProvider = std::function<std::vector<UnreadReminderArticle>()>;

    UnreadReminderCoordinator(std::shared_ptr<const UnreadReminderStore> store,
                              std::shared_ptr<const SharedBookmarkInbox> inbox,
                              std::shared_ptr<UnreadReminderNotificationClient> client);

    // The stored settings (the initial ones without a file), read under the lock.
    QCoro::Task<UnreadReminderSettings> settings(std::stop_token stop = {});

    // Re-plans the reminder and gives the settings now in force. Absent settings keep the stored
    // ones; without providers the stored lists stand. A URL provider's list replaces the stored
    // URLs and drops the stored articles; an article provider's list replaces both (its URLs in
    // its order). Fails, writing nothing, with the read's errors, invalidSettings or a provider's
    // error; after the write, with the inbox's or the client's error (the new state stays).
    QCoro::Task<UnreadReminderSettings> refresh(std::optional<UnreadReminderSettings> settings = std::nullopt,
                                                URLProvider unreadURLs = {}, ArticleProvider articles = {},
                                                std::stop_token stop = {});

private:
    QCoro::Task<UnreadReminderSettings> plan(std::optional<UnreadReminderSettings> settings, URLProvider unreadURLs,
                                             ArticleProvider articles);

    std::shared_ptr<const UnreadReminderStore> store_;
    std::shared_ptr<const SharedBookmarkInbox> inbox_;
    std::shared_ptr<UnreadReminderNotificationClient> client_;
};

}  // namespace pellora
