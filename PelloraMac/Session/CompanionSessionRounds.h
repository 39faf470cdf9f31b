#pragma once

#include "PelloraKit/CompanionRecords/CompanionRegisteredClient.h"
#include "PelloraMac/Session/CompanionSessionState.h"

#include <QCoroTask>
#include <QUuid>
#include <exception>
#include <memory>
#include <stop_token>
#include <vector>

namespace pellora {

class CompanionSession;

// A session's rounds and their failure handling. The primary's round syncs its own account
// store, lists the phones registered for this Mac, keeps one phone session per phone and drives
// each phone's round in turn; a phone session's round syncs that phone's records, runs the
// share-intake steps, delivers source hand-offs and hands the shared worker its work. One round
// runs at a time (single flight); the session owns its rounds and outlives them.
class CompanionSessionRounds {
public:
    using Task = CompanionSessionState::Task;
    using Binding = CompanionSessionState::Binding;

    explicit CompanionSessionRounds(CompanionSession& session) : session_(session) {}
    CompanionSessionRounds(const CompanionSessionRounds&) = delete;
    CompanionSessionRounds& operator=(const CompanionSessionRounds&) = delete;

    // The running round, or a new one; a task that ends at once on a stopped or preview session.
    // Await value() (with your own stop token) to join; stopping a joiner does not stop the round.
    Task refresh();
    // Starts or joins a round and waits for it to end.
    QCoro::Task<void> joinRefresh();

    // Failure handling: state and key, and on account loss the reset (phone sessions halted and
    // dropped, a new epoch, no binding, the account's state emptied).
    void handleFailure(const std::exception_ptr& error);
    // A flow's failure: dropped when it is a cancellation or the epoch moved on since `startEpoch`.
    void reportFailure(const std::exception_ptr& error, const QUuid& startEpoch);

private:
    QCoro::Task<void> runRefresh(std::stop_token stop);
    // A phone session's round: the steps below, then on failure (not a cancellation, same epoch)
    // the message key, the failure handling and one more reload.
    QCoro::Task<void> refreshPhone(std::stop_token stop);
    // The binding, then its steps with the round's store writes held: each store file written
    // once at the end of the round, and only when it changed.
    QCoro::Task<void> phoneRound(QUuid runEpoch, std::stop_token stop);
    QCoro::Task<void> phoneRoundSteps(Binding binding, QUuid runEpoch, std::stop_token stop);
    // The share-intake steps of a phone round: the capability, then the results reconciled.
    QCoro::Task<void> refreshIntake(Binding binding, std::stop_token stop);
    QCoro::Task<void> reloadAfterSyncPage(Binding binding, std::stop_token stop);
    // The primary's round: its own pass and the listing, then each phone session's round.
    QCoro::Task<void> refreshRegisteredClients(std::stop_token stop);
    // The primary's own pass, the listing and the phone sessions kept; false when the round ends.
    QCoro::Task<bool> syncRegisteredClients(QUuid entryEpoch, std::stop_token stop);
    // Retires unlisted phone sessions and builds the missing ones; false when the round ends.
    QCoro::Task<bool> syncPhoneSessions(const std::vector<CompanionRegisteredClient>& clients);
    std::shared_ptr<CompanionSession> makePhoneSession(const CompanionRegisteredClient& client);

    CompanionSession& session_;
};

}  // namespace pellora
