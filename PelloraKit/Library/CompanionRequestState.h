#pragma once

#include "PelloraKit/CompanionRecords/CompanionJobState.h"

namespace pellora {

// Where a companion problem arose: taking in a shared item, or the summary job.
enum class CompanionRequestIssueOrigin { intake, job };

// Where a bookmark's request to the Mac companion stands.
struct CompanionRequestState {
    enum class Case {
        failed,
        expired,
        notRequested,
        sending,
        syncing,
        intakeWaiting,
        fetching,
        queued,
        running,
        completed,
        cancelling,
        cancelled,
    };

    Case state = Case::notRequested;
    // Meaningful for `failed` and `expired` only.
    CompanionRequestIssueOrigin origin = CompanionRequestIssueOrigin::job;

    static CompanionRequestState of(Case state) { return {state, CompanionRequestIssueOrigin::job}; }
    static CompanionRequestState failed(CompanionRequestIssueOrigin origin) { return {Case::failed, origin}; }
    static CompanionRequestState expired(CompanionRequestIssueOrigin origin) { return {Case::expired, origin}; }
    // The request state of an existing job; failures and expiry arose in the job.
    static CompanionRequestState fromJobState(CompanionJobState jobState);

    bool isInFlight() const;
    bool isIssue() const { return state == Case::failed || state == Case::expired; }
    bool isInFlightOrIssue() const { return isInFlight() || isIssue(); }

    friend bool operator==(const CompanionRequestState& a, const CompanionRequestState& b)
    {
        return a.state == b.state && (!a.isIssue() || a.origin == b.origin);
    }
};

constexpr std::array<RawName<CompanionRequestState::Case>, 12> rawNames(CompanionRequestState::Case)
{
    using Case = CompanionRequestState::Case;
    return {{{Case::failed, "failed"},
             {Case::expired, "expired"},
             {Case::notRequested, "notRequested"},
             {Case::sending, "sending"},
             {Case::syncing, "syncing"},
             {Case::intakeWaiting, "intakeWaiting"},
             {Case::fetching, "fetching"},
             {Case::queued, "queued"},
             {Case::running, "running"},
             {Case::completed, "completed"},
             {Case::cancelling, "cancelling"},
             {Case::cancelled, "cancelled"}}};
}

constexpr std::array<RawName<CompanionRequestIssueOrigin>, 2> rawNames(CompanionRequestIssueOrigin)
{
    return {{{CompanionRequestIssueOrigin::intake, "intake"}, {CompanionRequestIssueOrigin::job, "job"}}};
}

}  // namespace pellora
