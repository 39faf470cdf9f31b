/*
 * Passes one bookmark id between processes through a defaults suite: a new save overwrites the
 * last, and a take empties the pair.
 */
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"

#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

SharedSaveSignal::SharedSaveSignal(std::shared_ptr<TypedDefaults> userDefaults, const Clock& clock)
    : userDefaults_(std::move(userDefaults)), clock_(&clock)
{}

void SharedSaveSignal::record(const QUuid& bookmarkID) const
{
    userDefaults_->set(QString::fromLatin1(bookmarkIDKey), Uuid::text(bookmarkID));
    userDefaults_->set(QString::fromLatin1(timestampKey), clock_->now().secondsSinceReferenceDate);
}

std::optional<QUuid> SharedSaveSignal::consumeBookmarkID() const
{
    std::optional<QUuid> consumed;
    const bool current = userDefaults_->update([&](DefaultsValue::Dictionary& values) {
        // Cleared first, so an earlier run of this closure could leave no id behind.
        consumed.reset();
        const auto found = values.find(QString::fromLatin1(bookmarkIDKey));
        if (found == values.end())
            return;
        const auto text = found->second.toString();
        consumed = text ? Uuid::parse(*text) : std::nullopt;
        if (!consumed)
            return;
        values.erase(found);
        values.erase(QString::fromLatin1(timestampKey));
    });
    // The id is given out only when the change was written; otherwise it would still be stored and
    // could be taken twice.
    return current ? consumed : std::nullopt;
}

}  // namespace pellora
