/*
 * Maps a companion job's state to a request state and tells which request states are still under
 * way.
 */
#include "PelloraKit/Library/CompanionRequestState.h"

namespace pellora {

CompanionRequestState CompanionRequestState::fromJobState(CompanionJobState jobState)
{
    switch (jobState) {
    case CompanionJobState::queued: return of(Case::queued);
    case CompanionJobState::running: return of(Case::running);
    case CompanionJobState::completed: return of(Case::completed);
    case CompanionJobState::failed: return failed(CompanionRequestIssueOrigin::job);
    case CompanionJobState::cancelled: return of(Case::cancelled);
    case CompanionJobState::expired: return expired(CompanionRequestIssueOrigin::job);
    }
    // Reached only by a value outside the listed job states.
    return of(Case::notRequested);
}

bool CompanionRequestState::isInFlight() const
{
    switch (state) {
    case Case::sending:
    case Case::syncing:
    case Case::intakeWaiting:
    case Case::fetching:
    case Case::queued:
    case Case::running:
    case Case::cancelling: return true;
    // A newly added case lands here and counts as not in flight until it is listed above.
    default: return false;
    }
}

}  // namespace pellora
