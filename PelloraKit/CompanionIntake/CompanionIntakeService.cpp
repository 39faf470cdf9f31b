/*
 * Moves shared intakes from an account's change feed into queued jobs. A refresh fills the change
 * cache, expires old entries and sends waiting retirements; only after a complete scan does
 * processing take cached intakes, oldest first, compare each with its head, and reserve, acquire
 * and resolve one. Everything runs on the main thread, and other operations can run at each await,
 * so account, cache and the caller's wish to go on are asked again after long steps. Retirements
 * are recorded in the cache before they are sent, which lets a later refresh repeat a send that
 * failed.
 */
#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"

#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

namespace {

PELLORA_LOGGING_CATEGORY(lcIntake, "CompanionIntake")

using TransportCase = ShareCompanionTransportFailure::Case;

// Matches by id alone; the digest is not compared, so a cached intake with the same id but another
// payload still counts as held.
bool holdsIntake(const ShareCompanionChangeStore::Snapshot& snapshot, const QUuid& id)
{
    return std::any_of(snapshot.intakes.begin(), snapshot.intakes.end(),
                       [&](const ShareCompanionIntake& intake) { return intake.id() == id; });
}

// Turns a false answer into CancellationError, which acquireAndResolve passes on without setting a
// retry time for the intake.
QCoro::Task<void> requireCurrent(const CompanionWorkerIntake::StillCurrent& isStillCurrent)
{
    auto asking = isStillCurrent();
    if (!co_await std::move(asking))
        throw CancellationError();
}

}  // namespace

CompanionIntakeService::CompanionIntakeService(std::shared_ptr<ShareCompanionTransport> transport,
                                               ShareCompanionChangeStore changes, CompanionSyncService& sync,
                                               QString accountScope, Acquire acquire, MonotonicClock& monotonicClock)
    : transport_(std::move(transport)), changes_(std::move(changes)), sync_(&sync),
      accountScope_(std::move(accountScope)), acquire_(std::move(acquire)), monotonicClock_(&monotonicClock)
{}

QCoro::Task<void> CompanionIntakeService::checkAccount(std::stop_token stop)
{
    requireMainThread("CompanionIntakeService::checkAccount");
    checkCancellation(stop);
    auto asking = transport_->accountScope(stop);
    const QString scope = co_await std::move(asking);
    // The scope is compared before the second stop check, so a changed account is reported as such
    // even when a stop arrived during the same await.
    if (scope != accountScope_)
        throw ShareCompanionTransportFailure(TransportCase::accountUnavailable);
    checkCancellation(stop);
}

QCoro::Task<void> CompanionIntakeService::refresh(Date now, std::stop_token stop)
{
    requireMainThread("CompanionIntakeService::refresh");
    // A waiter owns nothing until the running refresh is over: its cancellation leaves the flag alone.
    while (refreshing_) {
        auto sleeping = monotonicClock_->sleep(refreshPollInterval, stop);
        co_await std::move(sleeping);
    }
    // No await lies between the last test of the flag and this line, so two waiters that wake one
    // after the other cannot both get through.
    refreshing_ = true;
    const ScopeGuard clearRefreshing([this] { refreshing_ = false; });
    // Cleared before the first read: if the feed or an expiry fails, processIntakes returns none
    // until a later refresh gets through both.
    hasCompleteScan_ = false;

    auto reading = readFeed(stop);
    co_await std::move(reading);

    // Expiry comes after the feed so that intakes delivered by this very scan are tested against
    // `now` too.
    changes_.expireIntakes(now);
    // A local copy, because the loop awaits for each head. A head that changes meanwhile is still
    // passed on as it was here.
    const CompanionCachedPage page = sync_->cachedPage();
    for (const CompanionHead& head : page.heads) {
        auto expiring = sync_->expireIntakeReservation(head, accountScope_, now, stop);
        co_await std::move(expiring);
    }
    // Set before the retirements are sent. If one of those writes fails, refresh throws, yet the
    // scan counts as complete and processing may go on.
    hasCompleteScan_ = true;

    // The queue is copied for the same reason as the heads: retire() can add entries during an
    // await. Those are not part of this pass.
    const std::vector<ShareCompanionChangeStore::Retirement> queue = changes_.snapshot().effectiveRetirementQueue();
    for (const ShareCompanionChangeStore::Retirement& retirement : queue) {
        auto before = checkAccount(stop);
        co_await std::move(before);
        auto writing = transport_->retire(retirement.terminal, stop);
        co_await std::move(writing);
        // The entry is completed only if the account is still the same after the write. A throw
        // here or earlier skips completeRetirement for this entry and ends the pass before the
        // ones behind it.
        auto after = checkAccount(stop);
        co_await std::move(after);
        changes_.completeRetirement(retirement);
    }
}

// Loops until a page says nothing more is coming. Each page is applied before the next is fetched,
// so a failure on the third page keeps the first two.
QCoro::Task<void> CompanionIntakeService::readFeed(std::stop_token stop)
{
    bool rescanned = false;
    for (;;) {
        auto checking = checkAccount(stop);
        co_await std::move(checking);

        bool moreComing = false;
        std::exception_ptr failure;
        try {
            // Read from the cache in each round, not kept across rounds, so that applied pages and
            // a reset take effect on the next fetch.
            const std::optional<QByteArray> token = changes_.snapshot().token;
            auto fetching = transport_->fetchChanges(token, stop);
            const ShareCompanionChangePage page = co_await std::move(fetching);
            // Stands between fetch and apply: a page that arrives after the account has changed is
            // dropped and never reaches the cache.
            auto rechecking = checkAccount(stop);
            co_await std::move(rechecking);
            changes_.apply(page);
            moreComing = page.moreComing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // One rescan per call. A first tokenExpired resets the cache and starts over; a second
            // one is rethrown, even if pages were applied in between, which keeps the loop from
            // restarting forever. Other failures, accountUnavailable among them, are rethrown at
            // once.
            if (rescanned || !holds<ShareCompanionTransportFailure>(failure, TransportCase::tokenExpired))
                std::rethrow_exception(failure);
            changes_.resetForRescan();
            rescanned = true;
            continue;
        }
        if (!moreComing)
            co_return;
    }
}

QCoro::Task<void> CompanionIntakeService::retire(ShareCompanionIntake intake, ShareCompanionTerminal::Reason reason,
                                                 Date at, std::stop_token stop)
{
    requireMainThread("CompanionIntakeService::retire");
    const ShareCompanionTerminal terminal{intake.id(), intake.digest(), reason, at};
    // Recorded before the first await, so a stop, a changed account or a failed write later in
    // this method cannot lose the decision.
    const std::optional<ShareCompanionChangeStore::Retirement> queued = changes_.retire(terminal);
    if (!queued)
        co_return;
    auto before = checkAccount(stop);
    co_await std::move(before);
    auto writing = transport_->retire(queued->terminal, stop);
    co_await std::move(writing);
    auto after = checkAccount(stop);
    co_await std::move(after);
    changes_.completeRetirement(*queued);
}

QCoro::Task<std::optional<CompanionIntakeResolution>> CompanionIntakeService::processIntakes(
    QUuid macID, const Clock& clock, StillCurrent isStillCurrent, std::stop_token stop)
{
    requireMainThread("CompanionIntakeService::processIntakes");
    if (processing_ || !hasCompleteScan_ || refreshing_)
        co_return std::nullopt;
    // Set without an await after the test above, so a second call made while this one is suspended
    // returns none.
    processing_ = true;
    const ScopeGuard clearProcessing([this] { processing_ = false; });

    const ShareCompanionChangeStore::Snapshot snapshot = changes_.snapshot();
    // Forgets retry times of intakes that have left the cache; without this the map would grow
    // with each one that failed and was later retired.
    std::erase_if(retryAfter_, [&](const auto& entry) { return !holdsIntake(snapshot, entry.first); });

    std::vector<ShareCompanionIntake> ordered = snapshot.intakes;
    // Oldest first; the stable sort keeps intakes with equal creation times in cache order. The
    // list is fixed here, so an intake arriving during the loop waits for the next call.
    std::stable_sort(ordered.begin(), ordered.end(), [](const ShareCompanionIntake& a, const ShareCompanionIntake& b) {
        return a.createdAt() < b.createdAt();
    });

    using Reason = ShareCompanionTerminal::Reason;
    for (const ShareCompanionIntake& intake : ordered) {
        // The comparison is strict: after a failure at second 100 the entry says 160, so the
        // intake is skipped at 159 and tried again at 160. A skipped one does not hold back those
        // behind it.
        if (const auto blocked = retryAfter_.find(intake.id());
            blocked != retryAfter_.end() && clock.now() < blocked->second)
            continue;

        auto checking = checkAccount(stop);
        co_await std::move(checking);
        auto asking = requireCurrent(isStillCurrent);
        co_await std::move(asking);

        const CompanionIntakeReference reference = CompanionIntakeReference::from(intake);
        auto fetching = sync_->fetchIntakeRecords(reference, stop);
        const CompanionSyncService::Records records = co_await std::move(fetching);
        const std::optional<CompanionHead> head = CompanionSyncService::head(records);

        // Must be the first test on the head. If the head follows another request, its cancelled
        // flag and resolution belong to that request and say nothing about this intake. Without a
        // head, all three tests are passed over and the intake goes on to be reserved.
        if (head && head->currentRequestID != intake.id()) {
            auto retiring = retire(intake, Reason::superseded, clock.now(), stop);
            co_await std::move(retiring);
            continue;
        }
        // Tested before the resolution, so a head that carries both is retired as cancelled and
        // yields no job.
        if (head && head->cancelled) {
            auto retiring = retire(intake, Reason::cancelled, clock.now(), stop);
            co_await std::move(retiring);
            continue;
        }
        // The head already has its resolution while the intake is still cached. Only the
        // retirement is left to do, and the article is not acquired a second time.
        if (head && head->intakeResolution) {
            const CompanionIntakeResolution resolution = *head->intakeResolution;
            auto retiring = retire(intake, Reason::completed, clock.now(), stop);
            co_await std::move(retiring);
            co_return resolution;
        }

        auto reserving = sync_->reserveIntake(reference, macID, clock.now(), stop);
        const std::optional<CompanionIntakeReservation> reservation = co_await std::move(reserving);
        // Without a reservation there is nothing to acquire under, so the next intake gets its
        // turn.
        if (!reservation)
            continue;
        // The first reserved intake ends the call whatever comes of it, also when the result is
        // none.
        auto resolving = acquireAndResolve(intake, reference, *reservation, macID, clock, isStillCurrent, stop);
        co_return co_await std::move(resolving);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<CompanionIntakeResolution>> CompanionIntakeService::acquireAndResolve(
    ShareCompanionIntake intake, CompanionIntakeReference reference, CompanionIntakeReservation reservation,
    QUuid macID, const Clock& clock, StillCurrent isStillCurrent, std::stop_token stop)
{
    // The failure is taken as a value because failIntakeReservation must be awaited below, and C++
    // does not allow co_await inside a catch handler.
    auto acquiring = settled(acquisition(intake, reference, reservation, macID, clock, isStillCurrent, stop));
    Settled<std::optional<CompanionIntakeResolution>> acquired = co_await std::move(acquiring);
    if (acquired.succeeded())
        co_return std::move(*acquired);

    // A stop may surface as any error (a transfer aborted by it looks like a network failure); it
    // never blocks the intake.
    if (stop.stop_requested())
        throw CancellationError();
    const auto* source = as<CompanionIntakeSourceFailure>(acquired.error);
    // Reached without a stop, for example when the worker answered that the work is no longer
    // wanted. It must come before the retry entry, or the intake would be blocked for nothing.
    if (!source && isCancellation(acquired.error))
        throw CancellationError();
    if (!source) {
        // The reservation is not marked failed on this path; only the local retry time holds the
        // intake back.
        retryAfter_[intake.id()] = clock.now().addingSeconds(retryDelay);
        qCInfo(lcIntake).noquote() << "intake" << Uuid::text(intake.id())
                                   << "not acquired:" << TechnicalFailure::from(acquired.error).qualifiedName()
                                   << "- tried again in" << retryDelay << "s";
        std::rethrow_exception(acquired.error);
    }
    const CompanionIntakeReservation::Failure sourceFailure = source->errorCase();
    qCInfo(lcIntake).noquote() << "intake" << Uuid::text(intake.id())
                               << "failed:" << TechnicalFailure::from(acquired.error).qualifiedName();
    // No retry time is set and the intake is not retired here; the failure is recorded through the
    // sync service alone.
    auto failing = sync_->failIntakeReservation(reference, reservation, macID, sourceFailure, clock.now(), stop);
    co_await std::move(failing);
    co_return std::nullopt;
}

QCoro::Task<std::optional<CompanionIntakeResolution>> CompanionIntakeService::acquisition(
    ShareCompanionIntake intake, CompanionIntakeReference reference, CompanionIntakeReservation reservation,
    QUuid macID, const Clock& clock, StillCurrent isStillCurrent, std::stop_token stop)
{
    auto acquiring = acquire_(intake, stop);
    const CompanionIntakeSource source = co_await std::move(acquiring);
    auto checking = checkAccount(stop);
    co_await std::move(checking);
    auto asking = requireCurrent(isStillCurrent);
    co_await std::move(asking);
    // Acquiring can take long, so the feed is read again to learn whether the intake was withdrawn
    // meanwhile. Refresh does not wait for `processing_`, so calling it from inside processing
    // cannot block itself. An error from it counts as a failure of this intake.
    auto refreshing = refresh(clock.now(), stop);
    co_await std::move(refreshing);

    if (holdsIntake(changes_.snapshot(), intake.id())) {
        // The refresh awaited many times, so the earlier answer may be out of date just before the
        // job is written.
        auto askingAgain = requireCurrent(isStillCurrent);
        co_await std::move(askingAgain);
        auto resolving = sync_->resolveIntake(reference, reservation, source, macID, clock.now(), stop);
        const std::optional<CompanionIntakeResolution> resolution = co_await std::move(resolving);
        // Without a resolution the intake is not retired here.
        if (!resolution)
            co_return std::nullopt;
        // Comes after resolveIntake, so that the intake is never marked completed without a
        // resolution to show for it.
        auto retiring = retire(intake, ShareCompanionTerminal::Reason::completed, clock.now(), stop);
        co_await std::move(retiring);
        co_return resolution;
    }

    // Retired meanwhile, by the phone or by expiry: only the phone's withdrawal of this very
    // payload cancels the request.
    const ShareCompanionChangeStore::Snapshot settled = changes_.snapshot();
    const auto terminal = std::find_if(settled.terminals.begin(), settled.terminals.end(),
                                       [&](const ShareCompanionTerminal& t) { return t.intakeID == intake.id(); });
    const QString digest = intake.digest();
    // All three conditions are needed. An expired terminal, one with another digest, or none at
    // all leaves the request alone.
    if (terminal != settled.terminals.end() && terminal->digest == digest
        && terminal->reason == ShareCompanionTerminal::Reason::cancelled) {
        auto cancelling = sync_->cancelIntake(reference, stop);
        co_await std::move(cancelling);
    }
    co_return std::nullopt;
}

}  // namespace pellora
