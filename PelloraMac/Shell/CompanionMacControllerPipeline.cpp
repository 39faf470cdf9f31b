/*
 * Builds the pipeline snapshot from session data and the state of one shared worker. A primary
 * session yields one snapshot per client session, merged at the end, while any other session
 * yields a single snapshot of itself. Because the worker serves all clients, the per-client mode
 * filters its running request and failures by device.
 */
#include "PelloraMac/Shell/CompanionMacController.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionPipelineProjection.h"

namespace pellora {

namespace {

constexpr int completedLimit = 5;

std::optional<QUuid> identityID(const CompanionSession& session)
{
    if (const auto& identity = session.clientIdentity())
        return identity->id;
    return std::nullopt;
}

}  // namespace

CompanionPipelineSnapshot CompanionMacController::pipelineSnapshot() const
{
    if (!session_->isPrimary())
        return pipelineSnapshot(*session_, false);
    std::vector<CompanionPipelineSnapshot> snapshots;
    snapshots.reserve(session_->macClientSessions().size());
    for (const auto& phone : session_->macClientSessions())
        snapshots.push_back(pipelineSnapshot(*phone, true));
    // Three phones could bring five completed items each, fifteen together, so the limit is handed
    // to the merge as well as to each projection.
    return CompanionPipelineProjection::merge(std::move(snapshots), completedLimit);
}

CompanionPipelineSnapshot CompanionMacController::pipelineSnapshot(const CompanionSession& session,
                                                                   bool perClient) const
{
    // Taken from the controller's own session, not from the session argument, which may be a
    // client's.
    const CompanionMacWorker& worker = session_->worker();
    const std::optional<CompanionClientIdentity>& identity = session.clientIdentity();

    CompanionPipelineProjection::Input input;
    input.cache = session.cache();
    input.pending = session.pending();
    input.intakeEntries = session.intakeEntries();
    input.receivedIntakes = session.receivedIntakes();
    input.intakeRows = session.intakeRows();
    // Without this match, one running request would show up under every phone.
    if (!perClient || worker.runningClientDeviceID() == identityID(session))
        input.runningRequestID = worker.runningRequestID();
    input.completedSince = Date::distantPast();
    input.completedLimit = completedLimit;
    // Captures the session by reference, so it must not be called after this function returns.
    input.title = [this, &session, perClient](const QUuid& id) { return pipelineTitle(id, session, perClient); };
    for (const auto& failure : worker.failures().records()) {
        if (!perClient || failureBelongs(failure, identity))
            input.failures.insert(failure);
    }
    if (perClient)
        input.clientDeviceID = identityID(session);
    if (identity)
        input.clientDisplayName = identity->displayName + QStringLiteral(" · ") + identity->shortID();
    input.preferRequestTitle = perClient;
    return CompanionPipelineProjection::project(input);
}

std::optional<QString> CompanionMacController::pipelineTitle(const QUuid& id, const CompanionSession& session,
                                                             bool perClient) const
{
    const auto& titles = session.articleTitles();
    if (const auto found = titles.find(id); found != titles.end())
        return found->second;
    // The worker's recent titles are not tied to a client here, so per-client snapshots do without
    // them and leave the title empty.
    if (perClient)
        return std::nullopt;
    const auto& recent = session_->worker().recentTitles();
    if (const auto found = recent.find(id); found != recent.end())
        return found->second;
    return std::nullopt;
}

bool CompanionMacController::failureBelongs(const std::pair<const QUuid, CompanionFailureRecord>& failure,
                                            const std::optional<CompanionClientIdentity>& identity)
{
    // A failure without a device ID, or a session without an identity, matches nothing and is left
    // out of per-client snapshots.
    return identity && failure.second.clientDeviceID && *failure.second.clientDeviceID == identity->id;
}

}  // namespace pellora
