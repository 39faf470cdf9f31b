/*
 * Sorts bookmarks into overview categories from their processing states and adds an aggregate over
 * the same states. The factory reads the local execution, the companion request and the need for
 * attention independently, so one bookmark may land in several categories. The query methods then
 * only read the finished groups.
 */
#include "PelloraKit/CompanionStores/ProcessingOverviewSnapshot.h"

namespace pellora {

ProcessingOverviewSnapshot ProcessingOverviewSnapshot::of(const QList<BookmarkProcessingState>& states)
{
    using Category = ProcessingOverviewCategory;
    using Preparation = ProcessingOverviewPreparation;
    using Local = LocalProcessingExecutionState::Case;
    using Companion = CompanionRequestState::Case;

    ProcessingOverviewSnapshot snapshot;
    // Groups and aggregate are both built from this reduced list, so they describe the same
    // states.
    const QList<BookmarkProcessingState> indexed = lastStatePerBookmark(states);
    for (const BookmarkProcessingState& state : indexed) {
        // The key is created and filled in one step, which keeps empty sets out of groups.
        const auto add = [&](Category category) { snapshot.groups[category].insert(state.id); };
        const auto prepare = [&](Preparation preparation) {
            add(Category::preparing);
            snapshot.preparationPhases.insert(preparation);
        };

        switch (state.localExecution.state) {
        case Local::running:
            if (!state.localExecution.phase)
                prepare(Preparation::unknown);
            else if (*state.localExecution.phase == BookmarkProcessingPhase::summarizing)
                add(Category::summarizing);
            else
                prepare(*state.localExecution.phase == BookmarkProcessingPhase::fetching ? Preparation::fetching
                                                                                         : Preparation::analyzing);
            break;
        case Local::queued: add(Category::waiting); break;
        case Local::idle:
            // An idle bookmark whose regular status is still pending counts as waiting, just like
            // a queued one.
            if (state.regularStatus == ProcessingStatus::pending)
                add(Category::waiting);
            break;
        }

        // A bookmark that is summarizing locally while its companion request is queued is in both
        // summarizing and waiting. One that waits on both sides is counted once, since a group is
        // a set.
        switch (state.companionRequest.state) {
        case Companion::sending: prepare(Preparation::sending); break;
        case Companion::fetching: prepare(Preparation::fetching); break;
        case Companion::cancelling: prepare(Preparation::cancelling); break;
        case Companion::syncing:
        case Companion::intakeWaiting:
        case Companion::queued: add(Category::waiting); break;
        case Companion::running: add(Category::summarizing); break;
        default: break;
        }

        if (state.needsAttention())
            add(Category::attention);
    }
    snapshot.aggregate = BookmarkProcessingAggregate::of(indexed);
    return snapshot;
}

QSet<QUuid> ProcessingOverviewSnapshot::ids(ProcessingOverviewCategory category) const
{
    const auto found = groups.find(category);
    // A category without a key reads as an empty set; the lookup adds no key.
    return found == groups.end() ? QSet<QUuid>() : found->second;
}

bool ProcessingOverviewSnapshot::hasEntries() const
{
    for (const auto& [category, ids] : groups)
        if (!ids.isEmpty())
            return true;
    return false;
}

}  // namespace pellora
