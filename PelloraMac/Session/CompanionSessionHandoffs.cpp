/*
 * Records articles whose text is ready in a hand-off store per account scope, and turns the stored
 * entries into companion jobs. sourceReady writes an entry after checking the automatic settings;
 * startDelivery runs one task that obtains a binding and passes it to deliver, which a refresh
 * round calls too. Entries leave the store once their work is queued or settled, or when they no
 * longer match their bookmark. The session can be rebound or reset during a co_await, so binding,
 * entry and bookmark are checked again after waits. A scope listed in invalidatedSourceScopes
 * neither takes nor delivers hand-offs.
 */
#include "PelloraMac/Session/CompanionSessionHandoffs.h"
#include "PelloraKit/CompanionIntake/CompanionArticlePolicy.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

namespace {

// Asks the store again, so that a copy of an entry held across a wait is tested against what the
// store still holds at `now`.
bool isLive(CompanionSourceHandoffStore& store, const QUuid& id, Date now)
{
    const std::vector<CompanionSourceHandoffEntry> live = store.liveEntries(now);
    return std::any_of(live.begin(), live.end(), [&](const auto& entry) { return entry.id == id; });
}

}  // namespace

// --- Hand-off stores ---

QString CompanionSessionHandoffs::baseDirectory() const
{
    // Two clients of one account have the same scope, so the identity's id becomes a directory
    // level that keeps their stores apart.
    if (!session_.connectionFactory() && session_.clientIdentity())
        return session_.handoffDirectory() + QLatin1Char('/') + Uuid::text(session_.clientIdentity()->id);
    return session_.handoffDirectory();
}

std::shared_ptr<CompanionSourceHandoffStore> CompanionSessionHandoffs::store(const QString& scope)
{
    requireMainThread("CompanionSession::handoffStore");
    // One store object per scope: deliver compares the registered pointer with its own to learn
    // whether its store has been replaced.
    if (const auto found = session_.handoffStores().find(scope); found != session_.handoffStores().end())
        return found->second;
    auto opened = std::make_shared<CompanionSourceHandoffStore>(baseDirectory(), scope);
    session_.addHandoffStore(scope, opened);
    return opened;
}

void CompanionSessionHandoffs::purgeOtherAccounts(const QString& scope)
{
    // Disk first: if this throws, the open stores and the invalidated scopes stay as they were.
    CompanionSourceHandoffStore::purgeOtherAccounts(baseDirectory(), scope);
    // An open store of the kept scope remains the same object, so a delivery that holds it still
    // finds it registered.
    std::map<QString, std::shared_ptr<CompanionSourceHandoffStore>> kept;
    if (const auto found = session_.handoffStores().find(scope); found != session_.handoffStores().end())
        kept.emplace(*found);
    session_.setHandoffStores(std::move(kept));
    // An unfinished invalidation of the kept scope must survive the purge, or its old entries
    // could be delivered.
    std::set<QString> invalidated;
    if (session_.invalidatedSourceScopes().contains(scope))
        invalidated.insert(scope);
    session_.setInvalidatedSourceScopes(std::move(invalidated));
}

void CompanionSessionHandoffs::invalidate()
{
    requireMainThread("CompanionSession::invalidateSourceHandoffs");
    std::vector<QString> scopes;
    for (const auto& [scope, opened] : session_.handoffStores())
        scopes.push_back(scope);
    // The current account may not have opened its store in this session, yet can have entries on
    // disk from before.
    const std::optional<QString> current = session_.commands().hookScope();
    if (current && std::find(scopes.begin(), scopes.end(), *current) == scopes.end())
        scopes.push_back(*current);
    if (scopes.empty())
        return;
    // The scopes are marked before the first store is emptied. With scopes A, B and C and a
    // removeAll that throws on B, A is usable again while B and C stay marked, so sourceReady and
    // deliver refuse them instead of using entries that should be gone.
    session_.invalidateSourceScopes(scopes);
    for (const QString& scope : scopes) {
        store(scope)->removeAll();
        session_.revalidateSourceScope(scope);
    }
}

// --- Delivery ---

std::shared_ptr<Bookmark> CompanionSessionHandoffs::liveBookmark(const CompanionSourceHandoffEntry& entry)
{
    requireMainThread("CompanionSession::liveBookmark");
    // Without a repository nothing can be said about the bookmark. Returning null here would make
    // deliver remove the entry as stale, so the pass is cancelled instead.
    if (!session_.retainedRepository())
        throw CancellationError();
    std::shared_ptr<Bookmark> bookmark = session_.retainedRepository()->bookmark(entry.input.bookmarkID);
    // The creation time is compared as well as the id. The entry's title is matched against the
    // first maximumTitleLength graphemes, so an edit beyond that point passes this check. A
    // bookmark with no recorded policy version fails it.
    if (!bookmark || bookmark->createdAt() != entry.bookmarkCreatedAt
        || bookmark->extractionPolicyVersion() != std::optional<qint64>(CompanionArticlePolicy::policyVersion)
        || BookmarkURLIdentity::normalize(bookmark->urlString()) != entry.urlIdentity
        || Text::prefixGraphemes(bookmark->title(), CompanionInput::maximumTitleLength) != entry.input.title
        || toRaw(bookmark->processingProfile()) != entry.profile)
        return nullptr;
    const std::optional<QString> stored = bookmark->companionInputFingerprint();
    if (!stored || *stored != entry.input.fingerprint)
        return nullptr;
    // The hand-off's text under the bookmark's current fields must still give the stored print.
    const QString language = ContentLanguage::identifier(
        ContentLanguage::fromPreferredLanguages(session_.environment().locale.preferredLanguages()));
    // The language comes from the current locale, not from the time of the hand-off, so the print
    // is rebuilt as it would be now.
    if (CompanionArticlePolicy::makeInput(bookmark->id(), bookmark->urlString(), bookmark->title(), entry.input.text,
                                          entry.profile, language)
            .fingerprint
        != *stored)
        return nullptr;
    // A bookmark whose text is gone still matches; one whose text changed does not.
    const std::optional<CompanionInput> current
        = CompanionArticlePolicy::makeInput(*bookmark, session_.environment().locale);
    if (current && current->fingerprint != *stored)
        return nullptr;
    return bookmark;
}

bool CompanionSessionHandoffs::canDeliver(const Binding& binding, const CompanionSourceHandoffEntry& entry,
                                          CompanionSourceHandoffStore& store)
{
    if (!session_.isCurrent(binding) || !session_.isAutomatic())
        return false;
    // An entry belongs to the automatic period in which it was recorded; a missing control or
    // another automaticSince refuses it.
    if (!session_.cache().control
        || session_.cache().control->automaticSince != std::optional<Date>(entry.automaticSince))
        return false;
    if (!session_.selectedMacID() || session_.invalidatedSourceScopes().contains(binding.scope))
        return false;
    if (!isLive(store, entry.id, session_.environment().clock.now()))
        return false;
    // Last, as it loads the bookmark and rebuilds its fingerprint. It can throw CancellationError,
    // so the guard built on this method can throw too.
    return liveBookmark(entry) != nullptr;
}

std::shared_ptr<Bookmark> CompanionSessionHandoffs::deliverableBookmark(const CompanionSourceHandoffEntry& entry,
                                                                        CompanionSourceHandoffStore& store)
{
    // Unlike canDeliver, this leaves the binding to the caller: deliver tests isCurrent right
    // before each call.
    if (!isLive(store, entry.id, session_.environment().clock.now()))
        return nullptr;
    std::shared_ptr<Bookmark> bookmark = liveBookmark(entry);
    if (!bookmark || !session_.isAutomatic() || !session_.selectedMacID())
        return nullptr;
    if (!session_.cache().control
        || session_.cache().control->automaticSince != std::optional<Date>(entry.automaticSince))
        return nullptr;
    return bookmark;
}

void CompanionSessionHandoffs::finishDelivery(const QUuid& bindingID)
{
    // A pass for a newer binding owns the mark now.
    if (session_.deliveringSources() == bindingID)
        session_.setDeliveringSources(std::optional<QUuid>());
}

QCoro::Task<void> CompanionSessionHandoffs::deliver(Binding binding, std::stop_token stop)
{
    // Only a pass for the same binding blocks this one. A pass for a newer binding overwrites the
    // mark, and finishDelivery of the older pass then leaves it alone.
    if (session_.deliveringSources() == binding.id)
        co_return;
    // session_ is a plain reference, so the coroutine holds the session itself. Declared before
    // the guard, it is destroyed after it, and finishDelivery still runs on a living session.
    const auto self = session_.shared_from_this();
    session_.setDeliveringSources(std::optional<QUuid>(binding.id));
    const ScopeGuard finished([this, id = binding.id] { finishDelivery(id); });

    if (session_.invalidatedSourceScopes().contains(binding.scope))
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    const std::shared_ptr<CompanionSourceHandoffStore> store = this->store(binding.scope);
    // A copy of the entries: the removals below do not disturb the loop, and an entry recorded
    // during the pass waits for a later one.
    const std::vector<CompanionSourceHandoffEntry> entries = store->liveEntries(session_.environment().clock.now());
    // No control is known yet, so nothing can be decided and the entries are kept. That differs
    // from the case below, where a known control says that automatic mode is off or no Mac is
    // active, and the entries are dropped.
    if (!session_.cache().control)
        co_return;
    // Copied, because the reloads in the loop can replace the cached page.
    const CompanionControl control = *session_.cache().control;
    if (!session_.isAutomatic() || !control.activeMacID()) {
        store->removeAll();
        co_return;
    }

    for (const CompanionSourceHandoffEntry& entry : entries) {
        checkCancellation(stop);
        if (!session_.isCurrent(binding))
            throw CancellationError();
        const std::shared_ptr<Bookmark> bookmark = liveBookmark(entry);
        // Such an entry cannot become valid again for this period, so it is removed rather than
        // skipped.
        if (!bookmark || control.automaticSince != std::optional<Date>(entry.automaticSince)) {
            store->removeEntry(entry.id);
            continue;
        }
        const QUuid bookmarkID = bookmark->id();

        // Share intakes come first. When settleIntake answers false, the entry falls through to
        // the plain submission below.
        if (binding.intake) {
            const CompanionIntakeSource source{entry.input.title, entry.input.text, bookmark->processingProfile(),
                                               CompanionIntakeSource::Origin::sourceReady};
            const std::weak_ptr<CompanionSession> weak = session_.weak_from_this();
            // The guard holds the session weakly, so keeping the guard does not keep the session
            // alive; once the session is gone it answers false.
            const CompanionIntakeCoordinator::IsCurrent guard = [weak, binding, entry, store] {
                const std::shared_ptr<CompanionSession> session = weak.lock();
                return session && session->handoffs().canDeliver(binding, entry, *store);
            };
            const std::shared_ptr<CompanionIntakeCoordinator> intake = binding.intake;
            auto settling = intake->settleIntake(bookmarkID, source, session_.environment().clock.now(), guard, stop);
            if (co_await std::move(settling)) {
                if (!session_.isCurrent(binding))
                    throw CancellationError();
                auto reloading = session_.reload(binding);
                co_await std::move(reloading);
                // The hand-off is done when each intake entry of this bookmark is cancelled,
                // expired or has its job in the reloaded cache. With one expired entry and one
                // whose job is not cached yet, the hand-off stays for another pass. With no entry
                // for the bookmark the test holds and the hand-off is removed.
                const bool settled = std::all_of(
                    session_.intakeEntries().begin(), session_.intakeEntries().end(),
                    [&](const SharedCompanionStore::Entry& e) {
                        if (e.canonicalID != std::optional<QUuid>(bookmarkID))
                            return true;
                        if (e.status == SharedCompanionStore::Status::cancelled
                            || e.status == SharedCompanionStore::Status::expired)
                            return true;
                        return std::any_of(session_.cache().jobs.begin(), session_.cache().jobs.end(),
                                           [&](const CompanionJob& job) { return job.requestID == e.id; });
                    });
                if (settled)
                    store->removeEntry(entry.id);
                continue;
            }
        }

        // settleIntake may have waited long enough for the binding to change. The check at the top
        // of the loop then throws for the next entry; after the last one the pass just ends.
        if (!session_.isCurrent(binding))
            continue;
        const std::shared_ptr<Bookmark> deliverable = deliverableBookmark(entry, *store);
        // The entry is kept here; if it is stale, the liveBookmark check of a later pass removes
        // it.
        if (!deliverable)
            continue;
        // A different request already stands for the bookmark, so this hand-off is superseded. The
        // same id means an earlier pass queued it but did not get as far as removing the entry;
        // that pass is then repeated under the same id.
        if (const std::optional<QUuid> standing = session_.requestID(deliverable->id());
            standing && *standing != entry.id) {
            store->removeEntry(entry.id);
            continue;
        }
        // Created at the hand-off time, so it expires 7 days after the source became ready.
        const CompanionJob job = CompanionJob::make(entry.id, session_.addressedInput(entry.input), entry.createdAt);
        // The entry's id serves as command id and request id, and expectedRequestID is the request
        // that stood when the source became ready.
        binding.store->enqueue(entry.id, CompanionCommand::submit(job, entry.expectedRequestID));
        const CompanionCommand withdrawal = CompanionCommand::cancel(entry.input.bookmarkID, entry.id);

        // The submission is already stored, so a condition that fails from here on is answered
        // with the withdrawal, a second command under its own id.
        if (session_.isCurrent(binding)) {
            if (const std::shared_ptr<Bookmark> wanted = deliverableBookmark(entry, *store)) {
                // sourceReady accepts a bookmark only while this is true, so clearing it keeps the
                // same article from being handed off again.
                wanted->setCompanionAutomaticEligible(false);
                wanted->setCompanionInputFingerprint(entry.input.fingerprint);
                if (!session_.retainedRepository())
                    throw CancellationError();
                session_.retainedRepository()->save(wanted);
                // Removed after the save: if the save throws, the entry remains and a later pass
                // submits it again under the same id.
                store->removeEntry(entry.id);
                auto reloading = session_.reload(binding);
                co_await std::move(reloading);
            } else {
                binding.store->enqueue(Uuid::random(), withdrawal);
            }
            continue;
        }
        // The binding moved on meanwhile: the submission may stand only while the old store is
        // still this account's and the hand-off still wanted.
        const auto registered = session_.handoffStores().find(binding.scope);
        // An unset automaticOverride counts as wanted; only an explicit false withdraws. The
        // pointer comparison fails when the scope's store was forgotten or reopened, as
        // purgeOtherAccounts can cause.
        const bool stillWanted = registered != session_.handoffStores().end() && registered->second == store
            && !session_.invalidatedSourceScopes().contains(binding.scope) && session_.automaticOverride() != false
            && isLive(*store, entry.id, session_.environment().clock.now()) && liveBookmark(entry);
        if (!stillWanted)
            binding.store->enqueue(Uuid::random(), withdrawal);
        // Even a submission that may stand ends the pass, since the remaining entries would go to
        // an outdated binding.
        throw CancellationError();
    }
}

QCoro::Task<void> CompanionSessionHandoffs::runDelivery(std::weak_ptr<CompanionSession> weak, QUuid taskEpoch,
                                                        std::stop_token stop)
{
    const std::shared_ptr<CompanionSession> session = weak.lock();
    if (!session)
        co_return;
    // Settled, so that a failed delivery still reaches the clean-up of the stored task below.
    auto delivering = settled(deliverCurrent(session, stop));
    const Settled<void> delivered = co_await std::move(delivering);
    if (delivered.error)
        session->rounds().reportFailure(delivered.error, taskEpoch);
    // A task of an older epoch leaves the reset's state alone.
    if (session->epoch() == taskEpoch && session->sourceDeliveryTask())
        session->setSourceDeliveryTask(std::nullopt);
}

QCoro::Task<void> CompanionSessionHandoffs::deliverCurrent(std::shared_ptr<CompanionSession> session,
                                                           std::stop_token stop)
{
    auto ensuring = session->ensureBinding(stop);
    // Held by value: a rebinding during the pass does not swap the stores under it, and deliver
    // notices it through isCurrent.
    const Binding binding = co_await std::move(ensuring);
    auto delivering = session->handoffs().deliver(binding, stop);
    co_await std::move(delivering);
}

void CompanionSessionHandoffs::startDelivery()
{
    requireMainThread("CompanionSession::startSourceDelivery");
    if (session_.isStopped() || session_.isPreview() || session_.sourceDeliveryTask())
        return;
    const std::weak_ptr<CompanionSession> weak = session_.weak_from_this();
    // Taken at the start, so that runDelivery can tell whether the session was reset while it ran.
    const QUuid taskEpoch = session_.epoch();
    const Task task
        = Task::start([weak, taskEpoch](std::stop_token stop) { return runDelivery(weak, taskEpoch, stop); });
    // A task that ended before it was stored must not stay in the field.
    if (!task.isFinished())
        session_.setSourceDeliveryTask(std::optional<Task>(task));
}

void CompanionSessionHandoffs::sourceReady(const std::shared_ptr<Bookmark>& bookmark)
{
    requireMainThread("CompanionSession::sourceReady");
    // An unset override lets the bookmark through, while an unset eligibility stops it.
    if (session_.isStopped() || session_.isPreview() || session_.hasPendingDisconnect()
        || session_.automaticOverride() == false || bookmark->companionAutomaticEligible() != true)
        return;
    const std::optional<CompanionInput> input
        = CompanionArticlePolicy::makeInput(*bookmark, session_.environment().locale);
    if (!input || (session_.localAIAvailability() && session_.localAIAvailability()() == true))
        return;
    // The stored settings stand in for what is not known yet: the scope while there is no binding,
    // the mode and the Mac while there is no control.
    std::optional<ShareCompanionSettings> settings;
    if (session_.intakeStore())
        settings = session_.intakeStore()->loadSettings();
    std::optional<QString> scope
        = session_.binding() ? std::optional<QString>(session_.binding()->scope) : std::nullopt;
    if (!scope && settings)
        scope = settings->accountScope;
    if (!scope)
        return;

    const std::optional<CompanionControl>& control = session_.cache().control;
    // A known control decides alone: if it has automatic mode off, enabled settings do not turn it
    // on. The start date differs, as the settings fill it in when the control has none.
    const bool automatic = control ? control->automaticEnabled : settings && settings->automaticEnabled;
    std::optional<Date> automaticSince = control ? control->automaticSince : std::nullopt;
    if (!automaticSince && settings)
        automaticSince = settings->automaticSince;
    std::optional<QUuid> selectedMac;
    // A control without an active Mac leaves this empty; the settings are asked only when there is
    // no control, and then only for an approved pairing.
    if (control)
        selectedMac = control->activeMacID();
    else if (settings && settings->pairingApproved == true)
        selectedMac = settings->selectedMacID;
    // The start itself counts: with automaticSince at 10:00, a bookmark made at 10:00 is admitted
    // and one made at 9:59 is not.
    if (!automatic || !selectedMac || !automaticSince || bookmark->createdAt() < *automaticSince)
        return;
    // The throw also keeps the source-ready hook from starting a delivery for this scope.
    if (session_.invalidatedSourceScopes().contains(*scope))
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);

    const std::shared_ptr<CompanionSourceHandoffStore> store = this->store(*scope);
    const Date now = session_.environment().clock.now();
    (void)store->liveEntries(now);
    // The entry is stored before the fingerprint. Until the bookmark carries the same print,
    // liveBookmark rejects the entry, so a half-finished hand-off is not sent.
    store->upsert(CompanionSourceHandoffEntry{
        Uuid::random(), *input, BookmarkURLIdentity::normalize(bookmark->urlString()), bookmark->createdAt(),
        toRaw(bookmark->processingProfile()), *automaticSince, now, session_.requestID(bookmark->id())});
    // The print is already on the bookmark, so a repeated call for the same text saves no
    // bookmark.
    if (bookmark->companionInputFingerprint() == std::optional<QString>(input->fingerprint))
        return;
    bookmark->setCompanionInputFingerprint(input->fingerprint);
    if (!session_.retainedRepository())
        throw CancellationError();
    session_.retainedRepository()->save(bookmark);
}

}  // namespace pellora
