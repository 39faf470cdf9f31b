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
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

namespace {

bool isLive(CompanionSourceHandoffStore& store, const QUuid& id, Date now)
{
    const std::vector<CompanionSourceHandoffEntry> live = store.liveEntries(now);
    return std::any_of(live.begin(), live.end(), [&](const auto& entry) { return entry.id == id; });
}

}  // namespace

std::shared_ptr<Bookmark> CompanionSession::liveBookmark(const CompanionSourceHandoffEntry& entry)
{
    requireMainThread("CompanionSession::liveBookmark");
    if (!retainedRepository_)
        throw CancellationError();
    std::shared_ptr<Bookmark> bookmark = retainedRepository_->bookmark(entry.input.bookmarkID);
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
        ContentLanguage::fromPreferredLanguages(environment_->locale.preferredLanguages()));
    if (CompanionArticlePolicy::makeInput(bookmark->id(), bookmark->urlString(), bookmark->title(), entry.input.text,
                                          entry.profile, language)
            .fingerprint
        != *stored)
        return nullptr;
    // A bookmark whose text is gone still matches; one whose text changed does not.
    const std::optional<CompanionInput> current = CompanionArticlePolicy::makeInput(*bookmark, environment_->locale);
    if (current && current->fingerprint != *stored)
        return nullptr;
    return bookmark;
}

bool CompanionSession::canDeliverHandoff(const Binding& binding, const CompanionSourceHandoffEntry& entry,
                                         CompanionSourceHandoffStore& store)
{
    if (!isCurrent(binding) || !isAutomatic())
        return false;
    if (!cache_.control || cache_.control->automaticSince != std::optional<Date>(entry.automaticSince))
        return false;
    if (!selectedMacID() || invalidatedSourceScopes_.contains(binding.scope))
        return false;
    if (!isLive(store, entry.id, environment_->clock.now()))
        return false;
    return liveBookmark(entry) != nullptr;
}

std::shared_ptr<Bookmark> CompanionSession::deliverableBookmark(const CompanionSourceHandoffEntry& entry,
                                                                CompanionSourceHandoffStore& store)
{
    if (!isLive(store, entry.id, environment_->clock.now()))
        return nullptr;
    std::shared_ptr<Bookmark> bookmark = liveBookmark(entry);
    if (!bookmark || !isAutomatic() || !selectedMacID())
        return nullptr;
    if (!cache_.control || cache_.control->automaticSince != std::optional<Date>(entry.automaticSince))
        return nullptr;
    return bookmark;
}

void CompanionSession::finishSourceDelivery(const QUuid& bindingID)
{
    // A pass for a newer binding owns the mark now.
    if (deliveringSources_ == bindingID)
        assign(deliveringSources_, std::optional<QUuid>(), &CompanionSession::deliveringSourcesChanged);
}

QCoro::Task<void> CompanionSession::deliverHandoffSources(Binding binding, std::stop_token stop)
{
    if (deliveringSources_ == binding.id)
        co_return;
    const auto self = shared_from_this();
    assign(deliveringSources_, std::optional<QUuid>(binding.id), &CompanionSession::deliveringSourcesChanged);
    const ScopeGuard finished([this, id = binding.id] { finishSourceDelivery(id); });

    if (invalidatedSourceScopes_.contains(binding.scope))
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
    const std::shared_ptr<CompanionSourceHandoffStore> store = handoffStore(binding.scope);
    const std::vector<CompanionSourceHandoffEntry> entries = store->liveEntries(environment_->clock.now());
    if (!cache_.control)
        co_return;
    const CompanionControl control = *cache_.control;
    if (!isAutomatic() || !control.activeMacID()) {
        store->removeAll();
        co_return;
    }

    for (const CompanionSourceHandoffEntry& entry : entries) {
        checkCancellation(stop);
        if (!isCurrent(binding))
            throw CancellationError();
        const std::shared_ptr<Bookmark> bookmark = liveBookmark(entry);
        if (!bookmark || control.automaticSince != std::optional<Date>(entry.automaticSince)) {
            store->removeEntry(entry.id);
            continue;
        }
        const QUuid bookmarkID = bookmark->id();

        if (binding.intake) {
            const CompanionIntakeSource source{entry.input.title, entry.input.text, bookmark->processingProfile(),
                                               CompanionIntakeSource::Origin::sourceReady};
            const std::weak_ptr<CompanionSession> weak = weak_from_this();
            const CompanionIntakeCoordinator::IsCurrent guard = [weak, binding, entry, store] {
                const std::shared_ptr<CompanionSession> session = weak.lock();
                return session && session->canDeliverHandoff(binding, entry, *store);
            };
            const std::shared_ptr<CompanionIntakeCoordinator> intake = binding.intake;
            auto settling = intake->settleIntake(bookmarkID, source, environment_->clock.now(), guard, stop);
            if (co_await std::move(settling)) {
                if (!isCurrent(binding))
                    throw CancellationError();
                auto reloading = reload(binding);
                co_await std::move(reloading);
                const bool settled = std::all_of(
                    intakeEntries_.begin(), intakeEntries_.end(), [&](const SharedCompanionStore::Entry& e) {
                        if (e.canonicalID != std::optional<QUuid>(bookmarkID))
                            return true;
                        if (e.status == SharedCompanionStore::Status::cancelled
                            || e.status == SharedCompanionStore::Status::expired)
                            return true;
                        return std::any_of(cache_.jobs.begin(), cache_.jobs.end(),
                                           [&](const CompanionJob& job) { return job.requestID == e.id; });
                    });
                if (settled)
                    store->removeEntry(entry.id);
                continue;
            }
        }

        if (!isCurrent(binding))
            continue;
        const std::shared_ptr<Bookmark> deliverable = deliverableBookmark(entry, *store);
        if (!deliverable)
            continue;
        if (const std::optional<QUuid> standing = requestID(deliverable->id()); standing && *standing != entry.id) {
            store->removeEntry(entry.id);
            continue;
        }
        // Created at the hand-off time, so it expires 7 days after the source became ready.
        const CompanionJob job = CompanionJob::make(entry.id, addressedInput(entry.input), entry.createdAt);
        binding.store->enqueue(entry.id, CompanionCommand::submit(job, entry.expectedRequestID));
        const CompanionCommand withdrawal = CompanionCommand::cancel(entry.input.bookmarkID, entry.id);

        if (isCurrent(binding)) {
            if (const std::shared_ptr<Bookmark> wanted = deliverableBookmark(entry, *store)) {
                wanted->setCompanionAutomaticEligible(false);
                wanted->setCompanionInputFingerprint(entry.input.fingerprint);
                if (!retainedRepository_)
                    throw CancellationError();
                retainedRepository_->save(wanted);
                store->removeEntry(entry.id);
                auto reloading = reload(binding);
                co_await std::move(reloading);
            } else {
                binding.store->enqueue(Uuid::random(), withdrawal);
            }
            continue;
        }
        // The binding moved on meanwhile: the submission may stand only while the old store is
        // still this account's and the hand-off still wanted.
        const auto registered = handoffStores_.find(binding.scope);
        const bool stillWanted = registered != handoffStores_.end() && registered->second == store
            && !invalidatedSourceScopes_.contains(binding.scope) && automaticOverride_ != false
            && isLive(*store, entry.id, environment_->clock.now()) && liveBookmark(entry);
        if (!stillWanted)
            binding.store->enqueue(Uuid::random(), withdrawal);
        throw CancellationError();
    }
}

QCoro::Task<void> CompanionSession::runSourceDelivery(std::weak_ptr<CompanionSession> weak, QUuid taskEpoch,
                                                      std::stop_token stop)
{
    const std::shared_ptr<CompanionSession> session = weak.lock();
    if (!session)
        co_return;
    try {
        auto ensuring = session->ensureBinding(stop);
        const Binding binding = co_await std::move(ensuring);
        auto delivering = session->deliverHandoffSources(binding, stop);
        co_await std::move(delivering);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!isCancellation(error) && session->epoch_ == taskEpoch)
            session->handleFailure(error);
    }
    // A task of an older epoch leaves the reset's state alone.
    if (session->epoch_ == taskEpoch && session->sourceDeliveryTask_)
        session->assign(session->sourceDeliveryTask_, std::optional<Task>(),
                        &CompanionSession::sourceDeliveryTaskChanged);
}

void CompanionSession::startSourceDelivery()
{
    requireMainThread("CompanionSession::startSourceDelivery");
    if (isStopped_ || isPreview_ || sourceDeliveryTask_)
        return;
    const std::weak_ptr<CompanionSession> weak = weak_from_this();
    const QUuid taskEpoch = epoch_;
    const Task task
        = Task::start([weak, taskEpoch](std::stop_token stop) { return runSourceDelivery(weak, taskEpoch, stop); });
    // A task that ended before it was stored must not stay in the field.
    if (!task.isFinished())
        assign(sourceDeliveryTask_, std::optional<Task>(task), &CompanionSession::sourceDeliveryTaskChanged);
}

}  // namespace pellora

namespace pellora {

void CompanionSession::sourceReady(const std::shared_ptr<Bookmark>& bookmark)
{
    requireMainThread("CompanionSession::sourceReady");
    if (isStopped_ || isPreview_ || hasPendingDisconnect() || automaticOverride_ == false
        || bookmark->companionAutomaticEligible() != true)
        return;
    const std::optional<CompanionInput> input = CompanionArticlePolicy::makeInput(*bookmark, environment_->locale);
    if (!input || (localAIAvailability_ && localAIAvailability_() == true))
        return;
    std::optional<ShareCompanionSettings> settings;
    if (intakeStore_)
        settings = intakeStore_->loadSettings();
    std::optional<QString> scope = binding_ ? std::optional<QString>(binding_->scope) : std::nullopt;
    if (!scope && settings)
        scope = settings->accountScope;
    if (!scope)
        return;

    const std::optional<CompanionControl>& control = cache_.control;
    const bool automatic = control ? control->automaticEnabled : settings && settings->automaticEnabled;
    std::optional<Date> automaticSince = control ? control->automaticSince : std::nullopt;
    if (!automaticSince && settings)
        automaticSince = settings->automaticSince;
    std::optional<QUuid> selectedMac;
    if (control)
        selectedMac = control->activeMacID();
    else if (settings && settings->pairingApproved == true)
        selectedMac = settings->selectedMacID;
    if (!automatic || !selectedMac || !automaticSince || bookmark->createdAt() < *automaticSince)
        return;
    if (invalidatedSourceScopes_.contains(*scope))
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);

    const std::shared_ptr<CompanionSourceHandoffStore> store = handoffStore(*scope);
    const Date now = environment_->clock.now();
    (void)store->liveEntries(now);
    store->upsert(CompanionSourceHandoffEntry{
        Uuid::random(), *input, BookmarkURLIdentity::normalize(bookmark->urlString()), bookmark->createdAt(),
        toRaw(bookmark->processingProfile()), *automaticSince, now, requestID(bookmark->id())});
    if (bookmark->companionInputFingerprint() == std::optional<QString>(input->fingerprint))
        return;
    bookmark->setCompanionInputFingerprint(input->fingerprint);
    if (!retainedRepository_)
        throw CancellationError();
    retainedRepository_->save(bookmark);
}

}  // namespace pellora
