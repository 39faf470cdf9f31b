/*
 * Keeps the state of a companion session and announces changes to it through one signal per field.
 * Setters replace a whole value and edits change a container in place, both through shared helpers
 * that are handed the field and its signal. The answers at the end derive yes/no values and
 * request ids from the cached page, the pending outbox entries and the intake entries, without
 * storing anything. A reload refills most of the account data through these setters, so a local
 * edit to a reloaded field lasts only until the next reload replaces it.
 */
#include "PelloraMac/Session/CompanionSessionState.h"

#include "platform/foundation/AssignAndNotify.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/Uuid.h"

#include <variant>

PELLORA_LOGGING_CATEGORY(lcCompanion, "Companion")

namespace pellora {

// The refresh id, reload revision and epoch start as random values, not null ones, so each can be
// compared with a remembered id from the start.
CompanionSessionState::CompanionSessionState()
    : refreshID_(Uuid::random()), reloadRevision_(Uuid::random()), epoch_(Uuid::random()),
      summarySnapshot_(emptySnapshot())
{}

CompanionSessionState::~CompanionSessionState() = default;

// A snapshot without page, outbox, preferences, aliases or entries, and with no scope, so it
// belongs to no account.
CompanionSummarySnapshot CompanionSessionState::emptySnapshot()
{
    return CompanionSummarySnapshot(CompanionCachedPage::empty(), {}, {}, {}, {}, std::nullopt);
}

// An empty optional is ignored. The field that holds the task is not cleared here; that is left to
// the caller.
void CompanionSessionState::cancelTask(const std::optional<Task>& task)
{
    if (task)
        task->cancel();
}

// --- Setters ---

void CompanionSessionState::setClientIdentity(std::optional<CompanionClientIdentity> identity)
{
    assignAndNotify(*this, clientIdentity_, std::move(identity), &CompanionSessionState::clientIdentityChanged);
}

void CompanionSessionState::setDeviceContextProvider(DeviceContextProvider provider)
{
    assignAlways(deviceContextProvider_, std::move(provider), &CompanionSessionState::deviceContextProviderChanged);
}

void CompanionSessionState::setIntakeEntries(std::vector<SharedCompanionStore::Entry> entries)
{
    assignAndNotify(*this, intakeEntries_, std::move(entries), &CompanionSessionState::intakeEntriesChanged);
}

void CompanionSessionState::setReceivedIntakes(std::vector<ShareCompanionIntake> intakes)
{
    assignAndNotify(*this, receivedIntakes_, std::move(intakes), &CompanionSessionState::receivedIntakesChanged);
}

// With nullopt the session has no binding, and the next ensureBinding call looks up the account
// again and builds a new one.
void CompanionSessionState::setBinding(std::optional<Binding> binding)
{
    assignAlways(binding_, std::move(binding), &CompanionSessionState::bindingChanged);
}

void CompanionSessionState::setLoop(std::optional<Task> task)
{
    assignAndNotify(*this, loop_, std::move(task), &CompanionSessionState::loopChanged);
}

void CompanionSessionState::setAccountObserver(std::optional<Task> task)
{
    assignAndNotify(*this, accountObserver_, std::move(task), &CompanionSessionState::accountObserverChanged);
}

void CompanionSessionState::setRefreshTask(std::optional<Task> task)
{
    assignAndNotify(*this, refreshTask_, std::move(task), &CompanionSessionState::refreshTaskChanged);
}

void CompanionSessionState::setRefreshID(QUuid id)
{
    assignAndNotify(*this, refreshID_, id, &CompanionSessionState::refreshIDChanged);
}

void CompanionSessionState::setSourceDeliveryTask(std::optional<Task> task)
{
    assignAndNotify(*this, sourceDeliveryTask_, std::move(task), &CompanionSessionState::sourceDeliveryTaskChanged);
}

void CompanionSessionState::setDeliveringSources(std::optional<QUuid> bindingID)
{
    assignAndNotify(*this, deliveringSources_, bindingID, &CompanionSessionState::deliveringSourcesChanged);
}

void CompanionSessionState::setHandoffStores(HandoffStores stores)
{
    assignAlways(handoffStores_, std::move(stores), &CompanionSessionState::handoffStoresChanged);
}

void CompanionSessionState::setInvalidatedSourceScopes(std::set<QString> scopes)
{
    assignAndNotify(*this, invalidatedSourceScopes_, std::move(scopes),
                    &CompanionSessionState::invalidatedSourceScopesChanged);
}

// Writing a new value makes a reload that is still reading its stores give up, because it compares
// the revision with its own before applying anything.
void CompanionSessionState::setReloadRevision(QUuid revision)
{
    assignAndNotify(*this, reloadRevision_, revision, &CompanionSessionState::reloadRevisionChanged);
}

void CompanionSessionState::setHasDeferredMerge(bool deferred)
{
    assignAndNotify(*this, hasDeferredMerge_, deferred, &CompanionSessionState::hasDeferredMergeChanged);
}

void CompanionSessionState::setOnMergeReady(MergeReady hook)
{
    assignAlways(onMergeReady_, std::move(hook), &CompanionSessionState::onMergeReadyChanged);
}

void CompanionSessionState::setLocalAIAvailability(LocalAIAvailability hook)
{
    assignAlways(localAIAvailability_, std::move(hook), &CompanionSessionState::localAIAvailabilityChanged);
}

void CompanionSessionState::setLocalExecution(LocalExecution hook)
{
    assignAlways(localExecution_, std::move(hook), &CompanionSessionState::localExecutionChanged);
}

// A changed epoch invalidates work begun under the old one: ensureBinding compares it after the
// account query and throws CancellationError when it differs.
void CompanionSessionState::setEpoch(QUuid epoch)
{
    assignAndNotify(*this, epoch_, epoch, &CompanionSessionState::epochChanged);
}

void CompanionSessionState::setCache(CompanionCachedPage page)
{
    assignAndNotify(*this, cache_, std::move(page), &CompanionSessionState::cacheChanged);
}

void CompanionSessionState::setPending(std::vector<CompanionOutboxEntry> pending)
{
    assignAndNotify(*this, pending_, std::move(pending), &CompanionSessionState::pendingChanged);
}

void CompanionSessionState::setBusyIDs(std::set<QUuid> ids)
{
    assignAndNotify(*this, busyIDs_, std::move(ids), &CompanionSessionState::busyIDsChanged);
}

// The connection log line prints this key, so set it before the connection state if the two belong
// together; otherwise the line shows the previous key.
void CompanionSessionState::setMessageKey(const QString& key)
{
    assignAndNotify(*this, messageKey_, key, &CompanionSessionState::messageKeyChanged);
}

void CompanionSessionState::setLastSync(std::optional<Date> time)
{
    assignAndNotify(*this, lastSync_, time, &CompanionSessionState::lastSyncChanged);
}

void CompanionSessionState::setConnectionState(CompanionConnectionState state)
{
    // Indexed by the enum's integer value, so the order here must match the enumerators, and a new
    // enumerator needs its name added. Value 0 prints "checking" and value 3 prints "failed".
    static const char* const names[] = {"checking", "connected", "accountUnavailable", "failed", "stopped"};
    // Compared before the assignment below, while the old state is still there; setting the same
    // state again logs nothing.
    if (state != connectionState_) {
        // The phone by its id (the primary session has none); never a name, URL or token.
        qCInfo(lcCompanion).noquote() << "connection of"
                                      << (clientIdentity_ ? QStringLiteral("phone ") + Uuid::text(clientIdentity_->id)
                                                          : QStringLiteral("this Mac"))
                                      << "now" << names[int(state)] << "(" + messageKey_ + ")";
    }
    assignAndNotify(*this, connectionState_, state, &CompanionSessionState::connectionStateChanged);
}

void CompanionSessionState::setIsDisconnectingMac(bool disconnecting)
{
    assignAndNotify(*this, isDisconnectingMac_, disconnecting, &CompanionSessionState::isDisconnectingMacChanged);
}

void CompanionSessionState::setSummarySnapshot(CompanionSummarySnapshot snapshot)
{
    assignAlways(summarySnapshot_, std::move(snapshot), &CompanionSessionState::summarySnapshotChanged);
}

// nullopt hands the decision back to the cached control, see isAutomatic. This does not reach the
// intake coordinator of an installed binding; ensureBinding passes the override on only when it
// builds a new one.
void CompanionSessionState::setAutomaticOverride(std::optional<bool> value)
{
    assignAndNotify(*this, automaticOverride_, value, &CompanionSessionState::automaticOverrideChanged);
}

void CompanionSessionState::setSummaryPreferences(std::map<QUuid, bool> preferences)
{
    assignAndNotify(*this, summaryPreferences_, std::move(preferences),
                    &CompanionSessionState::summaryPreferencesChanged);
}

// Replaces the whole map, so titles missing from the new one are gone; setArticleTitle changes a
// single entry.
void CompanionSessionState::setArticleTitles(std::map<QUuid, QString> titles)
{
    assignAndNotify(*this, articleTitles_, std::move(titles), &CompanionSessionState::articleTitlesChanged);
}

void CompanionSessionState::setHeartbeatLoop(std::optional<Task> task)
{
    assignAndNotify(*this, heartbeatLoop_, std::move(task), &CompanionSessionState::heartbeatLoopChanged);
}

// A status without a currently valid pairing challenge does not last, since the next reload clears
// it.
void CompanionSessionState::setPairingStatus(std::optional<CompanionStatus> status)
{
    assignAndNotify(*this, pairingStatus_, std::move(status), &CompanionSessionState::pairingStatusChanged);
}

void CompanionSessionState::setWorker(std::shared_ptr<CompanionMacWorker> worker)
{
    assignAndNotify(*this, worker_, std::move(worker), &CompanionSessionState::workerChanged);
}

void CompanionSessionState::setSharesWorker(bool shares)
{
    assignAndNotify(*this, sharesWorker_, shares, &CompanionSessionState::sharesWorkerChanged);
}

void CompanionSessionState::setDrivesWorker(bool drives)
{
    assignAndNotify(*this, drivesWorker_, drives, &CompanionSessionState::drivesWorkerChanged);
}

void CompanionSessionState::setMacClientSessions(Sessions sessions)
{
    assignAlways(macClientSessions_, std::move(sessions), &CompanionSessionState::macClientSessionsChanged);
}

void CompanionSessionState::setIsStopped(bool stopped)
{
    assignAndNotify(*this, isStopped_, stopped, &CompanionSessionState::isStoppedChanged);
}

// --- Edits ---

void CompanionSessionState::addHandoffStore(const QString& scope, std::shared_ptr<CompanionSourceHandoffStore> store)
{
    // emplace does not overwrite: if the scope already has a store, that one stays and the new one
    // is not added.
    edit(
        handoffStores_, [&](auto& stores) { stores.emplace(scope, std::move(store)); },
        &CompanionSessionState::handoffStoresChanged);
}

void CompanionSessionState::invalidateSourceScopes(const std::vector<QString>& scopes)
{
    // The scopes are merged into a set, so one invalidated twice is stored once and a single
    // revalidateSourceScope removes it.
    edit(
        invalidatedSourceScopes_, [&](auto& set) { set.insert(scopes.begin(), scopes.end()); },
        &CompanionSessionState::invalidatedSourceScopesChanged);
}

void CompanionSessionState::revalidateSourceScope(const QString& scope)
{
    edit(
        invalidatedSourceScopes_, [&](auto& set) { set.erase(scope); },
        &CompanionSessionState::invalidatedSourceScopesChanged);
}

void CompanionSessionState::editCache(const std::function<void(CompanionCachedPage&)>& change)
{
    // Changes only the copy in memory, not the binding's store. The next reload replaces the cache
    // with the store's page, so a change that must last has to be written to the store as well.
    edit(cache_, change, &CompanionSessionState::cacheChanged);
}

void CompanionSessionState::insertBusyID(const QUuid& id)
{
    // This is a set and not a counter: if two flows mark the same id, the first eraseBusyID clears
    // it for both.
    edit(
        busyIDs_, [&](auto& ids) { ids.insert(id); }, &CompanionSessionState::busyIDsChanged);
}

void CompanionSessionState::eraseBusyID(const QUuid& id)
{
    edit(
        busyIDs_, [&](auto& ids) { ids.erase(id); }, &CompanionSessionState::busyIDsChanged);
}

void CompanionSessionState::setArticleTitle(const QUuid& bookmarkID, const QString& title)
{
    // Overwrites a title already known for the bookmark. In a session with a client device id, a
    // reload later replaces the whole map with the title store's answer.
    edit(
        articleTitles_, [&](auto& titles) { titles.insert_or_assign(bookmarkID, title); },
        &CompanionSessionState::articleTitlesChanged);
}

void CompanionSessionState::addMacClientSession(std::shared_ptr<CompanionSession> session)
{
    // Appends without looking for an existing session of the same phone, so the caller has to make
    // sure there is none.
    edit(
        macClientSessions_, [&](auto& sessions) { sessions.push_back(std::move(session)); },
        &CompanionSessionState::macClientSessionsChanged);
}

// Empties what belongs to the signed-in account. The binding, epoch, client identity, tasks,
// worker, hand-off stores, message key and connection state are not touched, so a caller that
// resets the session must handle those itself. The fields are cleared one after another, each with
// its own signal, so a listener may see some emptied while others still hold old data.
void CompanionSessionState::clearAccountState()
{
    setIntakeEntries({});
    setReceivedIntakes({});
    setCache(CompanionCachedPage::empty());
    setPending({});
    setLastSync(std::nullopt);
    resetSummarySnapshot();
    setSummaryPreferences({});
    setBusyIDs({});
    setArticleTitles({});
    setPairingStatus(std::nullopt);
    setAutomaticOverride(std::nullopt);
}

// --- Answers ---

bool CompanionSessionState::isAutomatic() const
{
    // The override wins in both directions: false turns automatic off even when the control has it
    // enabled. With neither an override nor a control the answer is false.
    if (automaticOverride_)
        return *automaticOverride_;
    return cache_.control && cache_.control->automaticEnabled;
}

// Counts the commands that change the Mac's selection or settings: disconnect, select, automatic
// and language. Other queued commands, such as a submitted job, do not count.
bool CompanionSessionState::hasPendingControlCommand() const
{
    for (const CompanionOutboxEntry& entry : pending_) {
        const auto& value = entry.command.value();
        if (std::holds_alternative<CompanionCommand::DisconnectMac>(value)
            || std::holds_alternative<CompanionCommand::SelectMac>(value)
            || std::holds_alternative<CompanionCommand::SetAutomatic>(value)
            || std::holds_alternative<CompanionCommand::SetLanguage>(value))
            return true;
    }
    return false;
}

// Looks at the pending entries as last set, while reload makes the same test on the outbox it has
// just read, before those entries are updated.
bool CompanionSessionState::hasPendingDisconnect() const
{
    for (const CompanionOutboxEntry& entry : pending_) {
        if (std::holds_alternative<CompanionCommand::DisconnectMac>(entry.command.value()))
            return true;
    }
    return false;
}

std::optional<QUuid> CompanionSessionState::requestID(const QUuid& bookmarkID) const
{
    // Searched from the back so that the later submit wins: with requests A and then B queued for
    // one bookmark, the answer is B. Queued submits come before the heads because the cached page
    // may not reflect them yet.
    for (auto entry = pending_.rbegin(); entry != pending_.rend(); ++entry) {
        if (const auto* submit = entry->command.asSubmit(); submit && submit->job.bookmarkID == bookmarkID)
            return submit->job.requestID;
    }
    // A head answers with its current request even if it is cancelled; the status filter applies
    // only to the intake entries below.
    for (const CompanionHead& head : cache_.heads) {
        if (head.bookmarkID == bookmarkID)
            return head.currentRequestID;
    }
    // The last resort, for a bookmark with neither a queued submit nor a head. Entries match by
    // canonical id alone, so one without a canonical id is passed over, and the first live match
    // is returned.
    for (const SharedCompanionStore::Entry& entry : intakeEntries_) {
        if (entry.canonicalID && *entry.canonicalID == bookmarkID
            && entry.status != SharedCompanionStore::Status::cancelled
            && entry.status != SharedCompanionStore::Status::expired)
            return entry.id;
    }
    return std::nullopt;
}

}  // namespace pellora
