#include "PelloraShareCore/ShareSupport/UnreadReminderCoordinator.h"

#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/TextKey.h"

#include <QSet>
#include <algorithm>

namespace pellora {

UnreadReminderCoordinator::UnreadReminderCoordinator(std::shared_ptr<const UnreadReminderStore> store,
                                                     std::shared_ptr<const SharedBookmarkInbox> inbox,
                                                     std::shared_ptr<UnreadReminderNotificationClient> client)
    : store_(std::move(store)), inbox_(std::move(inbox)), client_(std::move(client))
{}

QCoro::Task<UnreadReminderSettings> UnreadReminderCoordinator::settings(std::stop_token stop)
{
    requireMainThread("UnreadReminderCoordinator::settings");
    const std::shared_ptr<const UnreadReminderStore> store = store_;
    auto reading = store->withLock<UnreadReminderSettings>(
        [store]() -> QCoro::Task<UnreadReminderSettings> { co_return store->readState().settings; }, stop);
    const UnreadReminderSettings settings = co_await std::move(reading);
    co_return settings;
}

QCoro::Task<UnreadReminderSettings> UnreadReminderCoordinator::refresh(std::optional<UnreadReminderSettings> settings,
                                                                       URLProvider unreadURLs, ArticleProvider articles,
                                                                       std::stop_token stop)
{
    requireMainThread("UnreadReminderCoordinator::refresh");
    auto planning = store_->withLock<UnreadReminderSettings>(
        [this, settings, unreadURLs = std::move(unreadURLs), articles = std::move(articles)] {
            return plan(settings, unreadURLs, articles);
        },
        stop);
    const UnreadReminderSettings inForce = co_await std::move(planning);
    co_return inForce;
}

QCoro::Task<UnreadReminderSettings> UnreadReminderCoordinator::plan(std::optional<UnreadReminderSettings> supplied,
                                                                    URLProvider unreadURLs, ArticleProvider articles)
{
    const UnreadReminderStore::State stored = store_->readState();
    const UnreadReminderSettings settings = supplied.value_or(stored.settings);
    if (!settings.isValid())
        throw UnreadReminderError(UnreadReminderError::Case::invalidSettings);

    // Written before the removal: a failed write leaves the reminder as it was.
    const auto keepListsAndRemove = [&] {
        store_->writeState({settings, stored.unreadURLs, stored.articles});
        client_->removePendingReminder();
    };
    if (!settings.isEnabled) {
        keepListsAndRemove();
        co_return settings;
    }
    auto asking = client_->authorizationStatus();
    const UnreadReminderAuthorization authorization = co_await std::move(asking);
    if (authorization != UnreadReminderAuthorization::authorized) {
        keepListsAndRemove();
        co_return settings;
    }

    std::vector<QString> urls = stored.unreadURLs;
    std::optional<std::vector<UnreadReminderArticle>> listed = stored.articles;
    if (unreadURLs) {
        urls = unreadURLs();
        listed.reset();
    }
    if (articles) {
        listed = articles();
        urls.clear();
        for (const UnreadReminderArticle& article : *listed)
            urls.push_back(article.urlString);
    }
    store_->writeState({settings, urls, listed});

    // Read only here and never stored: the inbox's shares are the app's to import.
    const std::vector<UnreadReminderArticle> pending
        = inbox_ ? inbox_->pendingReminderArticles() : std::vector<UnreadReminderArticle>{};

    std::vector<UnreadReminderArticle> candidates = listed.value_or(std::vector<UnreadReminderArticle>{});
    candidates.insert(candidates.end(), pending.begin(), pending.end());
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.createdAt != b.createdAt)
            return b.createdAt < a.createdAt;
        return Text::compareNfcScalars(a.urlString, b.urlString) < 0;
    });

    QSet<TextKey> keys;
    for (const QString& url : urls)
        keys.insert(TextKey(BookmarkURLIdentity::normalize(url)));
    for (const UnreadReminderArticle& article : pending)
        keys.insert(TextKey(BookmarkURLIdentity::normalize(article.urlString)));

    if (keys.isEmpty()) {
        client_->removePendingReminder();
        co_return settings;
    }
    UnreadReminderRequest request{
        .article = candidates.empty() ? std::nullopt : std::optional(candidates.front()),
        .count = qint64(keys.size()),
        .hour = settings.hour,
        .minute = settings.minute,
    };
    auto scheduling = client_->schedule(std::move(request));
    co_await std::move(scheduling);
    co_return settings;
}

}  // namespace pellora
