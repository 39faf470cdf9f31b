/*
 * Reconciles the share entries of one account with the synced heads, jobs and results, and decides
 * which entries are retired, cancelled, promoted or sent. A pass in reconcileResults works from
 * one cached page: local decisions are written to the store first, then retireWithdrawnEntries
 * carries cancellations and expiries to the sync service, the change store and the transport, and
 * sending comes last. settleIntake is the other way in: it offers a source obtained elsewhere to
 * entries whose own acquisition failed. The settings methods share savedSettings_, heldSettings_
 * and the hold count. Since other main-thread work can run at each await, state read before one is
 * tested or read again after it.
 */
#include "PelloraKit/CompanionIntake/CompanionIntakeCoordinator.h"

#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionSender.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

namespace {

using Entry = SharedCompanionStore::Entry;
using Status = SharedCompanionStore::Status;
using Reason = ShareCompanionTerminal::Reason;

// The pass hands the sender one time for all its decisions.
class PassClock final : public Clock {
public:
    // Fixed for the whole pass, so the sender cannot judge two entries by different times even if
    // sending takes long.
    explicit PassClock(Date at) : at_(at) {}
    Date now() const override { return at_; }

private:
    Date at_;
};

// Completed and retired entries do not count as withdrawn; only these two statuses need their
// companion records cancelled or expired by retireWithdrawnEntries.
bool isWithdrawn(Status status)
{
    return status == Status::cancelled || status == Status::expired;
}

// The pointer leads into the caller's vector, so that vector must be a named variable that
// outlives the use and is not changed meanwhile. Null when no entry has the id.
const Entry* findEntry(const std::vector<Entry>& entries, const QUuid& id)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; });
    return found == entries.end() ? nullptr : &*found;
}

// The page's first head of `bookmarkID` naming `requestID`, not cancelled.
const CompanionHead* liveHead(const CompanionCachedPage& page, const QUuid& bookmarkID, const QUuid& requestID)
{
    // The request must match as well as the bookmark: once the bookmark has moved on to another
    // request, its head says nothing about this entry and the answer is null.
    const auto found = std::find_if(page.heads.begin(), page.heads.end(), [&](const CompanionHead& head) {
        return head.bookmarkID == bookmarkID && head.currentRequestID == requestID && !head.cancelled;
    });
    return found == page.heads.end() ? nullptr : &*found;
}

// Whether a queued command changes the Mac or the automatic mode.
bool changesMacOrMode(const CompanionOutboxEntry& entry)
{
    // updateSettings turns automatic intake off while one of these waits in the outbox, because
    // the control it is given may not yet reflect the queued change.
    const auto& value = entry.command.value();
    return std::holds_alternative<CompanionCommand::DisconnectMac>(value)
        || std::holds_alternative<CompanionCommand::SelectMac>(value)
        || std::holds_alternative<CompanionCommand::SetAutomatic>(value);
}

}  // namespace

// Members are initialised in the order the header declares them, so transport_, changes_ and
// accountScope_ take their copies before service_ moves the parameters away. Declaring service_
// earlier would leave those members with moved-from values.
CompanionIntakeCoordinator::CompanionIntakeCoordinator(SharedCompanionStore store, ShareCompanionChangeStore changes,
                                                       std::shared_ptr<ShareCompanionTransport> transport,
                                                       CompanionSyncService& sync, QString accountScope,
                                                       CompanionIntakeService::Acquire acquire,
                                                       MonotonicClock& monotonicClock, QObject* parent)
    : QObject(parent), store_(std::move(store)), changes_(changes), transport_(transport), sync_(&sync),
      accountScope_(accountScope), service_(std::move(transport), std::move(changes), sync, std::move(accountScope),
                                            std::move(acquire), monotonicClock)
{}

void CompanionIntakeCoordinator::checkLive(const std::stop_token& stop) const
{
    // Cancellation is tested first, so a caller that asked to stop gets CancellationError even
    // when the coordinator has been invalidated too.
    checkCancellation(stop);
    if (invalidated_)
        throw ShareCompanionTransportFailure(ShareCompanionTransportFailure::Case::accountUnavailable);
}

void CompanionIntakeCoordinator::saveSettings(const ShareCompanionSettings& settings)
{
    // Forgotten before the write and set again after it. If the store throws, savedSettings_ stays
    // empty, so updateSettings has nothing to compare with and writes at once instead of holding a
    // change against settings that may not be stored.
    savedSettings_.reset();
    store_.saveSettings(settings);
    savedSettings_ = settings;
}

// --- Share settings ---

void CompanionIntakeCoordinator::invalidate()
{
    requireMainThread("CompanionIntakeCoordinator::invalidate");
    // Set before saving, so the coordinator counts as dropped even if the save throws. From here
    // on updateSettings returns early and releaseSettings no longer saves.
    invalidated_ = true;
    heldSettings_.reset();
    saveSettings(ShareCompanionSettings{});
}

void CompanionIntakeCoordinator::setLocallyEnabled(bool enabled)
{
    requireMainThread("CompanionIntakeCoordinator::setLocallyEnabled");
    locallyDisabled_ = !enabled;
    // Settings held from before the switch must go: a later releaseSettings would otherwise write
    // them over the ones saved here and could turn automatic intake back on.
    heldSettings_.reset();
    // The same settings are saved for on and off. Switching on only clears the flag, and automatic
    // intake returns when updateSettings next runs with a control that allows it.
    ShareCompanionSettings settings;
    settings.accountScope = accountScope_;
    saveSettings(settings);
}

void CompanionIntakeCoordinator::updateSettings(const std::optional<CompanionControl>& control,
                                                const std::vector<CompanionOutboxEntry>& outbox,
                                                bool selectedMacSupportsIntake)
{
    requireMainThread("CompanionIntakeCoordinator::updateSettings");
    if (invalidated_)
        return;
    ShareCompanionSettings settings;
    // Either condition overrides the control. Without a control the other branch gives false as
    // well, so automatic intake is never on by default.
    if (std::any_of(outbox.begin(), outbox.end(), changesMacOrMode) || locallyDisabled_)
        settings.automaticEnabled = false;
    else
        settings.automaticEnabled = control && control->automaticEnabled;
    settings.accountScope = accountScope_;
    if (control) {
        settings.deviceContext = control->deviceContext;
        settings.ownerGeneration = control->ownerGeneration;
        settings.automaticSince = control->automaticSince;
        settings.controlRevision = control->revision;
        settings.selectedMacID = control->activeMacID();
    }
    // Follows from the control naming an active Mac; without a control both fields say there is
    // none.
    settings.pairingApproved = settings.selectedMacID.has_value();
    settings.selectedMacSupportsIntake = selectedMacSupportsIntake;
    if (settingsHolds_ > 0 && savedSettings_) {
        // Puts the new revision into a copy of the saved settings and compares the whole, so a
        // field added to the settings later takes part by itself. With revision 7 saved, an update
        // to revision 8 with the rest equal is held; if automaticEnabled differs too, the copies
        // are unequal and the update is saved now.
        ShareCompanionSettings revised = *savedSettings_;
        revised.controlRevision = settings.controlRevision;
        if (revised == settings) {
            heldSettings_ = std::move(settings);
            return;
        }
    }
    // Whatever was held is older than this update, and a later release must not write it over the
    // newer settings.
    heldSettings_.reset();
    saveSettings(settings);
}

void CompanionIntakeCoordinator::holdSettings()
{
    requireMainThread("CompanionIntakeCoordinator::holdSettings");
    ++settingsHolds_;
}

void CompanionIntakeCoordinator::releaseSettings(bool save)
{
    requireMainThread("CompanionIntakeCoordinator::releaseSettings");
    // A release without a matching hold leaves the count at zero. A negative count would make the
    // next holdSettings have no effect.
    if (settingsHolds_ > 0)
        --settingsHolds_;
    if (settingsHolds_ > 0 || !heldSettings_)
        return;
    // Moving out of the optional does not empty it, hence the reset. It comes before the save, so
    // if saving throws nothing stays held and the next updateSettings builds the settings anew.
    const ShareCompanionSettings settings = std::move(*heldSettings_);
    heldSettings_.reset();
    if (save && !invalidated_)
        saveSettings(settings);
}

// --- The intake pass ---

QCoro::Task<void> CompanionIntakeCoordinator::reconcileResults(Date now, std::stop_token stop)
{
    requireMainThread("CompanionIntakeCoordinator::reconcileResults");
    checkLive(stop);
    const CompanionCachedPage page = sync_->cachedPage();
    checkLive(stop);
    // Entries with a finished result are retired before the merge step, which reads the store
    // again and so works with the statuses just written.
    retireCompletedEntries(store_.entries(accountScope_), page);
    // With an empty outbox only the bookmark's head can show that a request of the user has taken
    // over.
    reconcileEntries(page, {});

    auto withdrawing = retireWithdrawnEntries(now, stop);
    co_await std::move(withdrawing);
    // Also writes the retirements the step before recorded and could not send.
    auto refreshing = service_.refresh(now, stop);
    co_await std::move(refreshing);
    checkLive(stop);

    // Expiry marks entries in the store only, so withdrawn entries are settled a second time right
    // after it. Without that second call, entries expired now would keep their records until the
    // next pass. Both happen before the sender looks for pending intakes.
    store_.expireEntries(now);
    auto settlingExpired = retireWithdrawnEntries(now, stop);
    co_await std::move(settlingExpired);

    // The sender keeps a pointer to this clock. Both are locals of the coroutine and so live on
    // across the await below.
    const PassClock clock(now);
    const ShareCompanionSender sender{store_, transport_, accountScope_, &clock};
    auto sending = sender.sendPending(std::nullopt, stop);
    co_await std::move(sending);
    checkLive(stop);
}

// An entry is retired only when the cached page agrees throughout: a live head for its request, a
// resolution with the same payload digest and account, a completed job, and a result with the
// resolution's fingerprint. When a piece is absent the entry is left alone, and a later pass can
// retire it once the page holds the rest.
void CompanionIntakeCoordinator::retireCompletedEntries(const std::vector<Entry>& entries,
                                                        const CompanionCachedPage& page) const
{
    for (const Entry& entry : entries) {
        // Only cancelled entries are skipped. An expired one goes on, since its result may have
        // been completed in time and merely seen late.
        if (entry.status == Status::cancelled)
            continue;
        const CompanionHead* head = liveHead(page, entry.bookmarkID, entry.id);
        if (!head)
            continue;
        const std::optional<CompanionIntakeResolution>& resolution = head->intakeResolution;
        if (!resolution || resolution->payloadDigest != entry.originalDigest
            || !Text::canonicallyEqual(resolution->accountScope, accountScope_) || page.jobs.empty())
            continue;
        const auto job = std::find_if(page.jobs.begin(), page.jobs.end(), [&](const CompanionJob& candidate) {
            return candidate.requestID == entry.id && candidate.intakeID == entry.id
                && candidate.state == CompanionJobState::completed;
        });
        if (job == page.jobs.end())
            continue;
        // The limit is compared with the time the result was completed, not with the time of this
        // pass. A result completed exactly at the deadline still counts, however late it reaches
        // the cache.
        const Date deadline = entry.createdAt.addingSeconds(SharedCompanionStore::expiryAge);
        const bool answered = std::any_of(page.results.begin(), page.results.end(), [&](const CompanionResult& result) {
            return result.requestID == entry.id && result.intakeID == entry.id
                && result.fingerprint == resolution->fingerprint && result.completedAt <= deadline;
        });
        if (answered)
            store_.markRetired(entry.id, entry.originalDigest, accountScope_);
    }
}

void CompanionIntakeCoordinator::reconcileEntries(const CompanionCachedPage& page,
                                                  const std::vector<CompanionOutboxEntry>& outbox)
{
    requireMainThread("CompanionIntakeCoordinator::reconcileEntries");
    std::vector<Entry> merged = store_.entries(accountScope_);
    // entriesByCanonicalID dereferences the canonical id unchecked, so entries without one must be
    // gone before it is called.
    std::erase_if(merged, [](const Entry& entry) { return !entry.canonicalID; });

    for (const auto& idAndGroup : entriesByCanonicalID(merged)) {
        // Named, not a structured binding: the lambdas below capture it (clang 14 cannot).
        const auto& canonicalID = idAndGroup.first;
        const auto& group = idAndGroup.second;
        // A bookmark with a single entry has nothing to merge, so that entry is neither fenced nor
        // cancelled here, even if a user command supersedes it.
        if (group.size() < 2)
            continue;
        std::vector<Entry> active = group;
        std::erase_if(active, [](const Entry& entry) { return isWithdrawn(entry.status); });

        // Unlike liveHead this accepts a cancelled head or one for another request, because just
        // those make headSupersedesIntake answer true.
        const auto headFound = std::find_if(page.heads.begin(), page.heads.end(),
                                            [&](const CompanionHead& head) { return head.bookmarkID == canonicalID; });
        const CompanionHead* head = headFound == page.heads.end() ? nullptr : &*headFound;
        const bool superseded
            = std::any_of(outbox.begin(), outbox.end(),
                          [&](const CompanionOutboxEntry& e) { return isUserCommand(e, canonicalID); })
            || (head && headSupersedesIntake(*head));

        // When superseded, completedResult answers nothing, so this stays empty and the active
        // entries of the group are cancelled below.
        std::vector<EntryResult> completed;
        for (const Entry& entry : active)
            if (auto result = completedResult(entry, superseded, page))
                completed.emplace_back(entry, std::move(*result));
        std::stable_sort(completed.begin(), completed.end(), completedPairPrecedes);

        std::vector<Entry> remaining = active;
        std::erase_if(remaining, [&](const Entry& entry) {
            return std::any_of(completed.begin(), completed.end(),
                               [&](const EntryResult& pair) { return pair.first.id == entry.id; });
        });
        // Oldest first, so that front() below is the oldest waiting entry.
        std::stable_sort(remaining.begin(), remaining.end(), entryPrecedes);

        // Say three entries wait, shared at 10:00, 10:02 and 10:05, and the last is the bookmark's
        // own: it is kept and the other two are cancelled. If none is the bookmark's own, the
        // 10:00 entry is kept. If one of the others has completed and none left is the bookmark's
        // own, there is no keeper and the rest are cancelled.
        std::optional<Entry> keeper;
        if (!superseded) {
            const auto own = std::find_if(remaining.begin(), remaining.end(),
                                          [&](const Entry& entry) { return entry.bookmarkID == canonicalID; });
            if (own != remaining.end())
                keeper = *own;
            else if (completed.empty() && !remaining.empty())
                keeper = remaining.front();
        }
        // A keeper that came from another bookmark is not fenced, nor is one whose bookmark's head
        // already names a different request.
        if (keeper && keeper->bookmarkID == canonicalID && (!head || head->currentRequestID == keeper->id))
            store_.recordPendingFence(canonicalID, keeper->id, accountScope_);
        // Entries with a completed result are not in this list and so are not cancelled. The mark
        // is local; retireWithdrawnEntries later cancels the companion records.
        for (const Entry& entry : remaining)
            if (!keeper || entry.id != keeper->id)
                store_.markCancelled(entry.id, accountScope_);
    }
}

QCoro::Task<void> CompanionIntakeCoordinator::retireWithdrawnEntries(Date now, std::stop_token stop)
{
    requireMainThread("CompanionIntakeCoordinator::retireWithdrawnEntries");
    // A copy, so changes made to the store during the awaits cannot disturb the loop. Entries
    // withdrawn meanwhile are left to the next call.
    const std::vector<Entry> entries = store_.entries(accountScope_);
    for (const Entry& entry : entries) {
        // An acknowledgement that was never set counts as not given, so the entry is processed.
        if (!isWithdrawn(entry.status) || entry.cancellationAcknowledged.value_or(false))
            continue;
        checkLive(stop);
        const CompanionIntakeReference reference = CompanionIntakeReference::from(entry);
        const bool expired = entry.status == Status::expired;
        if (expired) {
            auto fetching = sync_->fetchIntakeRecords(reference, stop);
            const CompanionSyncService::Records records = co_await std::move(fetching);
            // Without a head there is no reservation to expire, but the terminal is still recorded
            // and the entry acknowledged.
            if (const std::optional<CompanionHead> head = CompanionSyncService::head(records)) {
                auto expiring = sync_->expireIntakeReservation(*head, accountScope_, now, stop);
                co_await std::move(expiring);
            }
        } else {
            auto cancelling = sync_->cancelIntake(reference, stop);
            co_await std::move(cancelling);
        }
        checkLive(stop);

        const ShareCompanionTerminal terminal{entry.id, entry.originalDigest,
                                              expired ? Reason::expired : Reason::cancelled, now};
        // The terminal is recorded before it is sent and completed only after the write succeeds.
        // If the write throws, it stays queued and a later service refresh can send it. An empty
        // answer means there is nothing to send.
        if (const auto queued = changes_.retire(terminal)) {
            auto writing = transport_->retire(queued->terminal, stop);
            co_await std::move(writing);
            checkLive(stop);
            changes_.completeRetirement(*queued);
        }
        // Acknowledged last: a failure in an earlier step leaves the entry unacknowledged, so the
        // next pass goes through its steps again. Acknowledging sooner would leave unfinished
        // steps behind for good.
        store_.acknowledgeCancellation(entry.id, accountScope_);
    }
}

// --- Capability ---

bool CompanionIntakeCoordinator::hasPublishedCapability(const std::optional<QUuid>& macID) const
{
    requireMainThread("CompanionIntakeCoordinator::hasPublishedCapability");
    if (!macID)
        return false;
    // This is a plain question for the caller, so a cache that cannot be read counts as no
    // capability instead of raising an error.
    try {
        return hasPublishedCapability(changes_.snapshot(), macID);
    } catch (const std::exception&) {
        return false;
    }
}

bool CompanionIntakeCoordinator::hasPublishedCapability(const ShareCompanionChangeStore::Snapshot& snapshot,
                                                        const std::optional<QUuid>& macID)
{
    // The test of macID comes first, because the lambda dereferences it.
    return macID
        && std::any_of(snapshot.capabilities.begin(), snapshot.capabilities.end(),
                       [&](const ShareCompanionCapability& c) { return c.macID == *macID && c.supportsIntake(); });
}

QCoro::Task<void> CompanionIntakeCoordinator::refreshCapability(QUuid macID, Date now, std::stop_token stop)
{
    requireMainThread("CompanionIntakeCoordinator::refreshCapability");
    checkLive(stop);
    const ShareCompanionChangeStore::Snapshot snapshot = changes_.snapshot();
    // A cached capability of this Mac that does not support intake counts as absent, so a fresh
    // one is published.
    if (std::any_of(snapshot.capabilities.begin(), snapshot.capabilities.end(),
                    [&](const ShareCompanionCapability& c) { return c.macID == macID && c.supportsIntake(); }))
        co_return;
    auto publishing = transport_->publishCapability(
        ShareCompanionCapability{macID, ShareCompanionCapability::intakeProtocolVersion, now}, stop);
    co_await std::move(publishing);
    checkLive(stop);
}

// --- Source hand-off ---

QCoro::Task<bool> CompanionIntakeCoordinator::settleIntake(QUuid bookmarkID, CompanionIntakeSource source, Date now,
                                                           IsCurrent isCurrent, std::stop_token stop)
{
    requireMainThread("CompanionIntakeCoordinator::settleIntake");
    checkLive(stop);
    // Merging first means entries that lose to another are already cancelled, and the loop below
    // passes them over instead of promoting them.
    reconcileEntries(sync_->cachedPage(), {});

    std::vector<Entry> linked = store_.entries(accountScope_);
    // An entry without a canonical id compares unequal to the bookmark's id and is dropped too.
    std::erase_if(linked, [&](const Entry& entry) { return entry.canonicalID != bookmarkID; });

    for (const Entry& entry : linked) {
        if (isWithdrawn(entry.status))
            continue;
        const CompanionIntakeReference reference = CompanionIntakeReference::from(entry);
        auto asking = sync_->intakeDisposition(reference, now, stop);
        const CompanionIntakeDisposition disposition = co_await std::move(asking);
        checkLive(stop);

        // Other work ran while this one waited: read the entry afresh.
        const std::vector<Entry> fresh = store_.entries(accountScope_);
        if (const Entry* current = findEntry(fresh, entry.id); current && isWithdrawn(current->status))
            continue;
        // Asked after the await, since the user may have switched intake off or the caller lost
        // interest while the disposition was fetched.
        if (locallyDisabled_ || !isCurrent())
            continue;
        // Only a failed acquisition needs a source from outside. This test must also stay ahead of
        // the promotion, which dereferences the disposition's head.
        if (disposition.value() != CompanionIntakeDisposition::Case::sourceFailed)
            continue;

        // The check can run after a suspension, when the coordinator may be gone. The QPointer is
        // then null and the answer is false; capturing a plain pointer would leave it dangling.
        CompanionSyncService::CommitCheck check = [coordinator = QPointer(this), reference, isCurrent, stop] {
            return promotionCheck(coordinator, reference, isCurrent, stop);
        };
        auto promoting = sync_->promoteIntake(reference, *disposition.head(), source, now, std::move(check), stop);
        const std::optional<CompanionIntakeResolution> promoted = co_await std::move(promoting);
        // Nothing was promoted, so the entry keeps its status and no terminal is queued.
        if (!promoted)
            continue;
        checkLive(stop);
        store_.markCompleted(entry.id, entry.accountScope);
        // Only queues the terminal; unlike retireWithdrawnEntries this does not send it, which is
        // left to a later service refresh.
        changes_.retire(ShareCompanionTerminal{entry.id, entry.originalDigest, Reason::completed, now});
    }
    // Withdrawn entries and those not promoted count as well: true means the bookmark has linked
    // entries, not that the source was used.
    co_return !linked.empty();
}

// A static coroutine taking its arguments by value, so they are copied into its own frame. Were
// the lambda in settleIntake itself the coroutine, its captures would die with the lambda object
// while the check might still be suspended.
QCoro::Task<bool> CompanionIntakeCoordinator::promotionCheck(QPointer<CompanionIntakeCoordinator> coordinator,
                                                             CompanionIntakeReference reference, IsCurrent isCurrent,
                                                             std::stop_token stop)
{
    co_return coordinator && coordinator->isStillCurrent(reference, isCurrent, stop);
}

bool CompanionIntakeCoordinator::isStillCurrent(const CompanionIntakeReference& reference, const IsCurrent& isCurrent,
                                                const std::stop_token& stop) const
{
    requireMainThread("CompanionIntakeCoordinator::isStillCurrent");
    // A stop or an invalidation is thrown, not answered with false, so the promotion ends with
    // that error instead of looking like an entry nobody wants.
    checkLive(stop);
    const std::vector<Entry> entries = store_.entries(accountScope_);
    const Entry* entry = findEntry(entries, reference.id);
    if (!entry || isWithdrawn(entry->status) || locallyDisabled_)
        return false;
    // Asked last, so the caller's function runs only for an entry that is still live.
    return isCurrent();
}

void CompanionIntakeCoordinator::cancelEntries(const QUuid& canonicalID)
{
    requireMainThread("CompanionIntakeCoordinator::cancelEntries");
    // Works on the store alone. Entries it leaves cancelled have their companion records settled
    // by retireWithdrawnEntries.
    store_.cancelEntries(canonicalID, accountScope_);
}

// --- Decisions of the entry pass ---

std::map<QUuid, std::vector<Entry>> CompanionIntakeCoordinator::entriesByCanonicalID(const std::vector<Entry>& entries)
{
    std::map<QUuid, std::vector<Entry>> groups;
    for (const Entry& entry : entries)
        groups[*entry.canonicalID].push_back(entry);
    return groups;
}

bool CompanionIntakeCoordinator::isUserCommand(const CompanionOutboxEntry& entry, const QUuid& bookmarkID)
{
    // A submit that carries an intake id came from a share and does not count, so an intake's own
    // queued job cannot supersede its entry.
    if (const CompanionCommand::Submit* submit = entry.command.asSubmit())
        return submit->job.bookmarkID == bookmarkID && !submit->job.intakeID;
    if (const CompanionCommand::Cancel* cancel = entry.command.asCancel())
        return cancel->bookmarkID == bookmarkID;
    return false;
}

bool CompanionIntakeCoordinator::headSupersedesIntake(const CompanionHead& head)
{
    if (head.cancelled)
        return true;
    // A reservation or resolution counts only if it names the current request. With a reservation
    // for intake A while the head's current request is B, this test fails; unless the resolution
    // names B, the head belongs to other work and the answer is true.
    if (head.intakeReservation && head.intakeReservation->intakeID == head.currentRequestID)
        return false;
    return !(head.intakeResolution && head.intakeResolution->intakeID == head.currentRequestID);
}

std::optional<CompanionResult> CompanionIntakeCoordinator::completedResult(const Entry& entry, bool superseded,
                                                                           const CompanionCachedPage& page) const
{
    if (superseded)
        return std::nullopt;
    // Looks under the entry's own bookmark, which differs from the canonical one when the entry
    // was merged into another bookmark.
    const CompanionHead* head = liveHead(page, entry.bookmarkID, entry.id);
    if (!head)
        return std::nullopt;
    const std::optional<CompanionIntakeResolution>& resolution = head->intakeResolution;
    // Stricter than retireCompletedEntries: the URL identity must match too, and an entry without
    // one never counts as completed here.
    if (!resolution || resolution->payloadDigest != entry.originalDigest
        || !Text::canonicallyEqual(resolution->accountScope, accountScope_) || !entry.urlIdentity
        || !Text::canonicallyEqual(*entry.urlIdentity, resolution->urlIdentity))
        return std::nullopt;
    // The head may have a later result than this entry's; then the entry no longer stands for the
    // bookmark's outcome.
    if (head->lastResultID != entry.id)
        return std::nullopt;
    const auto result = std::find_if(page.results.begin(), page.results.end(), [&](const CompanionResult& candidate) {
        return candidate.requestID == entry.id && candidate.intakeID == entry.id
            && candidate.fingerprint == resolution->fingerprint;
    });
    if (result == page.results.end())
        return std::nullopt;
    return *result;
}

bool CompanionIntakeCoordinator::entryPrecedes(const Entry& a, const Entry& b)
{
    if (a.createdAt != b.createdAt)
        return a.createdAt < b.createdAt;
    // The tie-break makes the order independent of how the store lists entries, so repeated passes
    // choose the same keeper.
    return Uuid::text(a.id) < Uuid::text(b.id);
}

bool CompanionIntakeCoordinator::completedPairPrecedes(const EntryResult& a, const EntryResult& b)
{
    // Compared the other way round from entryPrecedes: a result completed at 12:05 comes before
    // one completed at 12:00.
    if (a.second.completedAt != b.second.completedAt)
        return a.second.completedAt > b.second.completedAt;
    return Uuid::text(a.first.id) < Uuid::text(b.first.id);
}

}  // namespace pellora
