/*
 * Answers attachment requests from a fixed list that offer and fail build up, both returning the
 * provider for chaining.
 */
#include "PelloraShareCore/SharedItems/SharedItemProvider.h"

namespace pellora {

StaticSharedItemProvider& StaticSharedItemProvider::offer(SharedItemType type, std::optional<QVariant> item)
{
    answers_.push_back({type, std::move(item), nullptr});
    return *this;
}

StaticSharedItemProvider& StaticSharedItemProvider::fail(SharedItemType type, std::exception_ptr error)
{
    answers_.push_back({type, std::nullopt, std::move(error)});
    return *this;
}

// The first answer for a type wins, so a second one is never reached. The pointer is into answers_
// and may dangle after another offer or fail.
const StaticSharedItemProvider::Answer* StaticSharedItemProvider::find(SharedItemType type) const
{
    for (const Answer& answer : answers_)
        if (answer.type == type)
            return &answer;
    return nullptr;
}

// True also for a type set up to fail or to give no item.
bool StaticSharedItemProvider::hasItemConformingTo(SharedItemType type) const
{
    return find(type) != nullptr;
}

QCoro::Task<std::optional<QVariant>> StaticSharedItemProvider::loadItem(SharedItemType type)
{
    // Counts failed and unanswered requests too.
    ++loads_;
    const Answer* answer = find(type);
    if (answer && answer->error)
        std::rethrow_exception(answer->error);
    co_return answer ? answer->item : std::nullopt;
}

}  // namespace pellora
