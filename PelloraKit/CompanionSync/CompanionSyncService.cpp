/*
 * Keeps this Mac's cache of the companion records in step with the shared ones and carries out the
 * changes the Mac wants made to them. A sync pass pulls change pages into the store, sends the
 * queued commands, cancels jobs made for an earlier pairing and strips the input from old ones. A
 * typical write fetches records with their tags, checks them, changes copies, raises the control's
 * revision and saves the group under the fetched tags. What a save returns flows back through
 * applyPage into the store. Claiming, completing and failing jobs happens through separate calls
 * outside the pass.
 */
#include "PelloraKit/CompanionSync/CompanionSyncService.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "PelloraKit/CompanionRecords/CompanionRecordKey.h"
#include "PelloraKit/CompanionRecords/CompanionTransition.h"
#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellora {

namespace {

using Transport = CompanionTransportFailure::Case;

const QString controlKey = CompanionRecordKey::control();

// The failure that retryingConflicts repeats and that the pass's reconciling and cleaning saves
// tolerate; other transport failures go on to the caller.
bool isConflict(const CompanionTransportFailure& failure)
{
    return failure.errorCase() == Transport::conflict;
}

// A failed job is not finished: it still counts as open, which is why reconcileClient can cancel
// one.
bool isFinished(CompanionJobState state)
{
    return state == CompanionJobState::completed || state == CompanionJobState::cancelled
        || state == CompanionJobState::expired;
}

// Returns a copy of the first record of the wanted kind. That is unambiguous because the fetches
// in this class ask for at most one record of each kind.
template <typename T>
std::optional<T> first(const CompanionSyncService::Records& records)
{
    for (const CompanionVersionedRecord& record : records) {
        if (const T* value = record.value.as<T>())
            return *value;
    }
    return std::nullopt;
}

// The job's input was made for the phone, Mac and owner generation the control names now.
bool matchesControl(const CompanionInput& input, const CompanionControl& control)
{
    // A device context missing on either side counts as a mismatch, so submit first asks whether
    // the control has one before it takes a mismatch as a reason to drop the job.
    return input.deviceContext && control.deviceContext
        && input.deviceContext->client.id == control.deviceContext->client.id
        && input.targetMacID == control.activeMacID() && input.ownerGeneration == control.ownerGeneration;
}

}  // namespace

CompanionSyncService::CompanionSyncService(CompanionTransport& transport, CompanionLocalStore& store,
                                           const Clock& clock, MonotonicClock& monotonicClock)
    : transport_(&transport), store_(&store), clock_(&clock), monotonicClock_(&monotonicClock)
{}

// Raises a revision or generation by one. At the largest qint64 the addition would overflow, so it
// throws invalidRecord; callers raise before they save, and nothing is sent then.
qint64 CompanionSyncService::raised(qint64 value)
{
    if (value == std::numeric_limits<qint64>::max())
        throw CompanionTransportFailure(Transport::invalidRecord);
    return value + 1;
}

// Runs the attempt until it ends without a conflict. The attempt has to fetch its records anew
// each time, since a repeat with the old tags would run into the same conflict.
QCoro::Task<void> CompanionSyncService::retryingConflicts(int attempts, std::function<QCoro::Task<void>()> attempt)
{
    for (int made = 1;; ++made) {
        bool conflicted = false;
        try {
            auto running = attempt();
            co_await std::move(running);
        } catch (const CompanionTransportFailure& failure) {
            // The limit counts the first try too: with 3 attempts, conflicts on tries 1 and 2 are
            // repeated and one on try 3 is thrown. The limit must be at least 1, or this test
            // never meets it.
            if (!isConflict(failure) || made == attempts)
                throw;
            conflicted = true;
        }
        if (!conflicted)
            co_return;
    }
}

// Changes the caller's control and head in place, so it must run once per save: revision 7 and
// generation 3 become 8 and 4. The job goes in as given, after the transition has changed it.
CompanionSyncService::Records CompanionSyncService::jobWrite(CompanionControl& control, CompanionHead& head,
                                                             const CompanionJob& job, const Records& fetched)
{
    control.revision = raised(control.revision);
    head.generation = raised(head.generation);
    return {versionedRecord(control, fetched), versionedRecord(head, fetched), versionedRecord(job, fetched)};
}

// ---------------------------------------------------------------------------------------------------------------------
// Record access

CompanionVersionedRecord CompanionSyncService::versionedRecord(CompanionRecord record, const Records& fetched)
{
    // Looks up the tag by record key, which ties the write to the version that was read. A record
    // with no fetched counterpart goes out without a tag, like the new job in submit.
    const QString key = record.recordKey();
    const auto found = std::find_if(fetched.begin(), fetched.end(), [&](const CompanionVersionedRecord& candidate) {
        return candidate.value.recordKey() == key;
    });
    std::optional<QByteArray> tag;
    if (found != fetched.end())
        tag = found->tag();
    return CompanionVersionedRecord(std::move(record), std::move(tag));
}

// An absent control reads as a default-constructed one. Callers therefore compare its fields
// instead of testing for its presence; refreshControl looks at the record list itself for that.
CompanionControl CompanionSyncService::control(const Records& records)
{
    return first<CompanionControl>(records).value_or(CompanionControl{});
}

std::optional<CompanionHead> CompanionSyncService::head(const Records& records)
{
    return first<CompanionHead>(records);
}

std::optional<CompanionJob> CompanionSyncService::job(const Records& records)
{
    return first<CompanionJob>(records);
}

std::optional<CompanionStatus> CompanionSyncService::status(const Records& records)
{
    return first<CompanionStatus>(records);
}

// Sorts a page by record kind into a single store update. The page's token travels in the same
// update as its records, so the token is not stored apart from what it covers.
void CompanionSyncService::applyPage(const CompanionTransportPage& page)
{
    CompanionCachedPage update;
    update.token = page.token();
    // Engaged up front because the loop below appends to the list without testing it.
    update.statuses.emplace();
    for (const CompanionVersionedRecord& record : page.records()) {
        const CompanionRecord& value = record.value;
        if (const auto* control = value.as<CompanionControl>())
            update.control = *control;
        else if (const auto* head = value.as<CompanionHead>())
            update.heads.push_back(*head);
        else if (const auto* job = value.as<CompanionJob>())
            update.jobs.push_back(*job);
        else if (const auto* result = value.as<CompanionResult>())
            update.results.push_back(*result);
        else if (const auto* status = value.as<CompanionStatus>())
            update.statuses->push_back(*status);
    }
    for (const QString& key : page.deletedKeys()) {
        if (key == controlKey) {
            update.deletions.push_back(CompanionRecordDeletion::control());
            continue;
        }
        // Splits at the first dash because the identifier contains dashes of its own: in a "job-"
        // key the dash is at 3 and the identifier starts at 4. A key without a dash or with an
        // unreadable identifier is passed over.
        const qsizetype dash = key.indexOf(QLatin1Char('-'));
        if (dash < 0)
            continue;
        const std::optional<QUuid> id = Uuid::parse(QStringView(key).mid(dash + 1));
        if (!id)
            continue;
        const QStringView prefix = QStringView(key).left(dash);
        if (prefix == u"head")
            update.deletions.push_back(CompanionRecordDeletion::head(*id));
        else if (prefix == u"job")
            update.deletions.push_back(CompanionRecordDeletion::job(*id));
        else if (prefix == u"result")
            update.deletions.push_back(CompanionRecordDeletion::result(*id));
    }
    store_->applyPage(update);
}

// Feeds directly fetched or saved records through applyPage under the token the cache already
// holds. They are no step in the change feed, so the token must not move; the feed may deliver the
// same records again later.
void CompanionSyncService::refreshCache(const Records& fetched, QStringList deletedKeys)
{
    applyPage(CompanionTransportPage(fetched, std::move(deletedKeys), store_->cache().token, false));
}

// Puts the records the service returned into the cache, not the ones sent, so later reads see the
// stored form. A stop is honoured before sending but not tested afterwards, so a write that came
// back still reaches the cache. If the save throws, the cache stays as it was.
QCoro::Task<void> CompanionSyncService::save(Records records, std::stop_token stop)
{
    checkCancellation(stop);
    auto saving = transport_->save(std::move(records), stop);
    const Records saved = co_await std::move(saving);
    refreshCache(saved);
}

// Needs two requests because only the job record names the bookmark, and with it the head's key.
// Without a job the first answer is returned alone, so callers must test for the job and the head
// before using either.
QCoro::Task<CompanionSyncService::Records> CompanionSyncService::fetchJob(QUuid requestID, bool includeResult,
                                                                          std::stop_token stop)
{
    auto fetchingJob = transport_->fetch({CompanionRecordKey::job(requestID)}, stop);
    Records records = co_await std::move(fetchingJob);
    const std::optional<CompanionJob> found = job(records);
    if (!found)
        co_return records;
    QStringList keys{controlKey, CompanionRecordKey::head(found->bookmarkID)};
    if (includeResult)
        keys << CompanionRecordKey::result(requestID);
    auto fetchingRest = transport_->fetch(keys, stop);
    Records rest = co_await std::move(fetchingRest);
    records.insert(records.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    co_return records;
}

// Cancels open jobs whose input was made for another phone, Mac or owner generation than the
// control now names. For example, a job made under generation 4 is cancelled once the control
// stands at 5.
QCoro::Task<void> CompanionSyncService::reconcileClient(std::stop_token stop)
{
    // A copy, because the saves in the loop change the store's cache while its jobs are being
    // walked.
    const CompanionCachedPage cache = store_->cache();
    if (!cache.control || !cache.control->deviceContext)
        co_return;
    for (const CompanionJob& cached : cache.jobs) {
        if (cached.state != CompanionJobState::queued && cached.state != CompanionJobState::running
            && cached.state != CompanionJobState::failed)
            continue;
        // One fetch per job: a request's bookmark never changes, so the cached job names its head.
        auto fetching = transport_->fetch(
            {CompanionRecordKey::job(cached.requestID), controlKey, CompanionRecordKey::head(cached.bookmarkID)}, stop);
        const Records records = co_await std::move(fetching);
        CompanionControl current = control(records);
        std::optional<CompanionJob> fetchedJob = job(records);
        std::optional<CompanionHead> fetchedHead = head(records);
        // The cached job only picked the candidate; from here on the fetched records decide.
        // Without a device context or an input there is nothing to compare, and a finished job
        // needs no cancelling.
        if (!current.deviceContext || !fetchedJob || !fetchedJob->input || isFinished(fetchedJob->state))
            continue;
        if (fetchedJob->bookmarkID != cached.bookmarkID)
            continue;  // not the request this Mac cached: nothing of it is decided here
        // Once the head names a newer request or is already cancelled, cancelling through it would
        // touch something other than this job.
        if (!fetchedHead || fetchedHead->currentRequestID != fetchedJob->requestID || fetchedHead->cancelled)
            continue;
        if (matchesControl(*fetchedJob->input, current))
            continue;

        CompanionTransition::cancel(*fetchedJob, *fetchedHead, fetchedJob->requestID);
        current.revision = raised(current.revision);
        try {
            auto saving = save({versionedRecord(current, records), versionedRecord(*fetchedHead, records),
                                versionedRecord(*fetchedJob, records)},
                               stop);
            co_await std::move(saving);
        } catch (const CompanionTransportFailure& failure) {
            if (!isConflict(failure))
                throw;
            // The phone changed the request meanwhile: the next pass looks at it again.
        }
    }
}

// Writes back finished or expired jobs once retention has removed their input. Requests known to
// be done are remembered, so later passes do not fetch them again.
QCoro::Task<void> CompanionSyncService::cleanUpFinishedRequests(Date now, std::stop_token stop)
{
    std::vector<QUuid> candidates;
    for (const CompanionJob& cached : store_->cache().jobs) {
        // Expiry includes the exact moment: a job whose expiresAt equals now is a candidate. The
        // identifiers are gathered before the first await, because the saves below change the
        // store's job list.
        if (!cleanedRequestIDs_.contains(cached.requestID) && (!(now < cached.expiresAt) || isFinished(cached.state)))
            candidates.push_back(cached.requestID);
    }
    for (const QUuid& requestID : candidates) {
        auto fetching = transport_->fetch({CompanionRecordKey::job(requestID)}, stop);
        const Records records = co_await std::move(fetching);
        const std::optional<CompanionJob> fetched = job(records);
        // The record is gone or has already lost its input, so nothing is left to strip and the
        // request can be remembered as done.
        if (!fetched || !fetched->input) {
            cleanedRequestIDs_.insert(requestID);
            continue;
        }
        const CompanionJob retained = CompanionRetention::applied(*fetched, now);
        // Retention still keeps the input. The request is not remembered, so a later pass asks
        // again.
        if (retained.input)
            continue;
        bool saved = true;
        try {
            auto saving = save({versionedRecord(retained, records)}, stop);
            co_await std::move(saving);
        } catch (const CompanionTransportFailure& failure) {
            if (!isConflict(failure))
                throw;
            // Someone changed the job in between. Leaving it unremembered makes the next pass
            // fetch it afresh.
            saved = false;
        }
        if (saved)
            cleanedRequestIDs_.insert(requestID);
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// The sync pass

QCoro::Task<bool> CompanionSyncService::sync(Date now, PageApplied onPageApplied, std::stop_token stop)
{
    // Passes do not overlap: a caller that arrives during one waits and then runs its own. The
    // test is repeated after every sleep because another waiter may have gone first, and no await
    // stands between the last test and setting the flag.
    while (isSyncing_) {
        auto pause = monotonicClock_->sleep(passPollInterval, stop);
        co_await std::move(pause);
    }
    // Still inside the delay after a failure: returns false without contacting the service. A now
    // equal to retryAt_ is let through.
    if (now < retryAt_)
        co_return false;
    isSyncing_ = true;
    // However the pass ends (a thrown error, a hung call timing out), it must not stay admitted.
    ScopeGuard admitted([this] { isSyncing_ = false; });

    // Keeps the pass's error as a value, so that it can be sorted into cancellation or failure
    // before it is thrown on.
    auto pass = settled(runPass(now, std::move(onPageApplied), stop));
    const Settled<void> passed = co_await std::move(pass);
    // A stop is not a failure of the service, so neither the failure count nor the retry time
    // changes.
    if (isCancellation(passed.error))
        throw CancellationError();
    if (passed.error) {
        recordFailure(passed.error, now);
        std::rethrow_exception(passed.error);
    }
    failureCount_ = 0;
    retryAt_ = Date::distantPast();
    co_return true;
}

// A server hint is raised to the minimum if it lies below it; without a hint the delay doubles
// with each failure in a row. Counts 1, 2 and 3 give 1, 2 and 4 times firstRetryDelay, until
// maximumRetryDelay caps the result. The clamp keeps the exponent from going below zero.
double CompanionSyncService::retryDelay(const std::exception_ptr& error, int failureCount)
{
    std::optional<double> retryAfter;
    if (const auto* failure = as<CompanionTransportFailure>(error);
        failure && failure->errorCase() == Transport::retryAfter)
        retryAfter = failure->retryAfterSeconds();
    double delay;
    if (retryAfter)
        delay = *retryAfter >= minimumRetryAfter ? *retryAfter : minimumRetryAfter;  // NaN: the minimum
    else
        delay = firstRetryDelay * std::exp2(std::clamp(failureCount, 1, maximumFailureCount) - 1);
    // A server's hint is outside input: an infinite or absurd one must not stop the retries for good.
    return std::min(delay, maximumRetryDelay);
}

void CompanionSyncService::recordFailure(const std::exception_ptr& error, Date now)
{
    // Raised before the delay is computed, so the first failure counts as 1 and waits the base
    // delay. The cap keeps the count from growing without end.
    failureCount_ = std::min(failureCount_ + 1, maximumFailureCount);
    retryAt_ = now.addingSeconds(retryDelay(error, failureCount_));
}

// The order matters: the feed is read first so the later steps work from a current cache,
// reconciling comes after the outbox so that jobs just submitted are looked at too, and cleaning
// comes last so it can pick up jobs cancelled on the way.
QCoro::Task<void> CompanionSyncService::runPass(Date now, PageApplied onPageApplied, std::stop_token stop)
{
    store_->expireJobsIfDue(now);
    checkCancellation(stop);

    // A flag carries the case out of the handler, because C++ allows no co_await inside a catch
    // block.
    bool tokenExpired = false;
    try {
        auto fetching = fetchAllPages(onPageApplied, stop);
        co_await std::move(fetching);
    } catch (const CompanionTransportFailure& failure) {
        if (failure.errorCase() != Transport::tokenExpired)
            throw;
        tokenExpired = true;
    }
    if (tokenExpired) {
        // The remembered requests belong to the cache that is about to be dropped. The reset has
        // to come before the second fetch, since fetchAllPages takes its token from the cache. If
        // the token is refused again, the error ends the pass.
        cleanedRequestIDs_.clear();
        store_->resetCache();
        checkCancellation(stop);
        auto refetching = fetchAllPages(onPageApplied, stop);
        co_await std::move(refetching);
    }

    auto performing = performOutbox(now, stop);
    co_await std::move(performing);
    auto reconciling = reconcileClient(stop);
    co_await std::move(reconciling);
    auto cleaning = cleanUpFinishedRequests(now, stop);
    co_await std::move(cleaning);
    store_->expireJobsIfDue(now);
}

// Applies each page before asking for the next, which reads its token from the cache. An
// interrupted run therefore resumes after the last applied page instead of starting over.
QCoro::Task<void> CompanionSyncService::fetchAllPages(const PageApplied& onPageApplied, std::stop_token stop)
{
    for (;;) {
        auto fetching = transport_->fetchChanges(store_->cache().token, stop);
        const CompanionTransportPage page = co_await std::move(fetching);
        // A stop that arrived during the fetch drops the page unapplied; the token has not moved,
        // so the page is fetched again next time.
        checkCancellation(stop);
        applyPage(page);
        if (onPageApplied) {
            auto notifying = onPageApplied();
            co_await std::move(notifying);
        }
        if (!page.moreComing())
            co_return;
        checkCancellation(stop);
    }
}

// Commands run one after another, and an entry is removed only after its command ended without an
// error. A failure leaves it and those behind it for a later pass. Should a command run again
// after its write landed, its own check finds the change already made and just refreshes the
// cache.
QCoro::Task<void> CompanionSyncService::performOutbox(Date now, std::stop_token stop)
{
    for (const CompanionOutboxEntry& entry : store_->outbox()) {
        checkCancellation(stop);
        auto performing = retryingConflicts(commandAttempts, [&]() { return perform(entry.command, now, stop); });
        co_await std::move(performing);
        store_->removeOutboxEntries(entry.id);
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// Outbox commands

QCoro::Task<void> CompanionSyncService::perform(CompanionCommand command, Date now, std::stop_token stop)
{
    // Refers into the command, which this coroutine holds by value, so the reference stays valid
    // across the awaits.
    const CompanionCommand::Value& value = command.value();
    if (const auto* submitting = std::get_if<CompanionCommand::Submit>(&value)) {
        auto task = submit(*submitting, now, stop);
        co_await std::move(task);
    } else if (const auto* cancelling = std::get_if<CompanionCommand::Cancel>(&value)) {
        auto task = cancel(*cancelling, stop);
        co_await std::move(task);
    } else if (const auto* disconnecting = std::get_if<CompanionCommand::DisconnectMac>(&value)) {
        auto task = disconnectOrRefresh(*disconnecting, stop);
        co_await std::move(task);
    } else if (const auto* automatic = std::get_if<CompanionCommand::SetAutomatic>(&value)) {
        auto task = setAutomatic(*automatic, now, stop);
        co_await std::move(task);
    } else if (const auto* language = std::get_if<CompanionCommand::SetLanguage>(&value)) {
        auto task = setLanguage(*language, stop);
        co_await std::move(task);
    }
    // selectMac: the Mac never queues it and nothing defines what it writes; it is settled unread.
}

QCoro::Task<void> CompanionSyncService::submit(CompanionCommand::Submit command, Date now, std::stop_token stop)
{
    const CompanionJob& job = command.job;
    // A job that is no longer queued, has lost its input or has expired is dropped before any
    // request. Returning normally lets the outbox entry be removed.
    if (job.state != CompanionJobState::queued || !job.input || !(now < job.expiresAt))
        co_return;
    auto fetching = transport_->fetch(
        {controlKey, CompanionRecordKey::head(job.bookmarkID), CompanionRecordKey::job(job.requestID)}, stop);
    const Records records = co_await std::move(fetching);

    CompanionControl current = control(records);
    const std::optional<QUuid> activeMac = current.activeMacID();
    const std::optional<CompanionHead> oldHead = head(records);
    // Stale means no active Mac, an input made for another pairing, a head that already names this
    // request, a head that moved on from the expected request, or an existing job record. An
    // absent expectedRequestID stands for "no head yet", so it matches only when none was fetched.
    const bool stale = !activeMac || (current.deviceContext && !matchesControl(*job.input, current))
        || (oldHead && oldHead->currentRequestID == job.requestID)
        || (oldHead ? std::optional(oldHead->currentRequestID) : std::nullopt) != command.expectedRequestID
        || std::any_of(records.begin(), records.end(), [&](const auto& record) {
               return record.value.recordKey() == CompanionRecordKey::job(job.requestID);
           });
    // Ends without an error, so the command is settled, and the cache takes over the records that
    // overruled it.
    if (stale) {
        refreshCache(records);
        co_return;
    }

    current.revision = raised(current.revision);
    // Without an old head the generation starts at 1; an old one at 4 gives 5. The last result is
    // carried over so that it stays reachable while the new job runs, but not from a cancelled
    // head.
    CompanionHead newHead
        = CompanionHead::make(job.bookmarkID, job.requestID, raised(oldHead ? oldHead->generation : 0),
                              oldHead && !oldHead->cancelled ? oldHead->lastResultID : std::nullopt, false);
    // The job goes without a tag because the check above found no stored one. A conflict here
    // makes performOutbox run the whole command again on fresh records.
    auto saving = save({versionedRecord(current, records), versionedRecord(newHead, records),
                        CompanionVersionedRecord(job, std::nullopt)},
                       stop);
    co_await std::move(saving);
}

QCoro::Task<void> CompanionSyncService::cancel(CompanionCommand::Cancel command, std::stop_token stop)
{
    auto fetching = transport_->fetch(
        {controlKey, CompanionRecordKey::head(command.bookmarkID), CompanionRecordKey::job(command.expectedRequestID)},
        stop);
    const Records records = co_await std::move(fetching);
    CompanionControl current = control(records);
    std::optional<CompanionHead> currentHead = head(records);
    std::optional<CompanionJob> currentJob = job(records);
    // The request is no longer the current one or is already cancelled, so the command has nothing
    // to do and is settled with a refresh.
    if (!currentHead || currentHead->currentRequestID != command.expectedRequestID || currentHead->cancelled) {
        refreshCache(records);
        co_return;
    }

    current.revision = raised(current.revision);
    Records changed;
    // The transition needs a job to work on. Without one the head is cancelled by hand, with its
    // generation raised, so the request still ends for everyone who reads the head.
    if (!currentJob) {
        currentHead->generation = raised(currentHead->generation);
        currentHead->cancelled = true;
    } else {
        CompanionTransition::cancel(*currentJob, *currentHead, command.expectedRequestID);
        changed.push_back(versionedRecord(*currentJob, records));
    }
    changed.push_back(versionedRecord(current, records));
    changed.push_back(versionedRecord(*currentHead, records));
    auto saving = save(std::move(changed), stop);
    co_await std::move(saving);
}

QCoro::Task<void> CompanionSyncService::disconnectOrRefresh(CompanionCommand::DisconnectMac command,
                                                            std::stop_token stop)
{
    // Carried out of the handler in a flag, because the refresh has to be awaited and a catch
    // block cannot do that.
    bool ownerChanged = false;
    try {
        auto disconnecting = disconnectMac(command.macID, command.expectedGeneration, stop);
        co_await std::move(disconnecting);
    } catch (const CompanionPairingFailure& failure) {
        if (failure.errorCase() != CompanionPairingFailure::Case::ownerChanged)
            throw;
        ownerChanged = true;
    }
    if (ownerChanged) {
        // Someone else changed the pairing already: the command is moot, the cache catches up.
        auto refreshing = refreshControl(stop);
        co_await std::move(refreshing);
    }
}

QCoro::Task<void> CompanionSyncService::disconnectMac(QUuid macID, qint64 expectedGeneration, std::stop_token stop)
{
    // Retries with its own limit. A conflict that outlasts it reaches the loop in performOutbox,
    // so for a queued command the two limits multiply.
    auto disconnecting = retryingConflicts(disconnectSaveAttempts, [&]() -> QCoro::Task<void> {
        auto fetching = transport_->fetch({controlKey}, stop);
        const Records records = co_await std::move(fetching);
        CompanionControl current = control(records);
        // Tested on each try against a freshly fetched control. If the conflict came from someone
        // else's change of the pairing, the next try ends here instead of overwriting it.
        if (current.selectedMacID != macID || current.ownerGeneration != expectedGeneration)
            throw CompanionPairingFailure(CompanionPairingFailure::Case::ownerChanged);
        // Moving the generation on cuts off work from the old pairing: after a step from 4 to 5,
        // claimWork refuses inputs made under 4 and failWork ignores claims made under it.
        current.ownerGeneration = raised(expectedGeneration);
        current.selectedMacID.reset();
        current.pairingApproval.reset();
        current.revision = raised(current.revision);
        auto saving = save({versionedRecord(current, records)}, stop);
        co_await std::move(saving);
    });
    co_await std::move(disconnecting);
}

QCoro::Task<void> CompanionSyncService::setAutomatic(CompanionCommand::SetAutomatic command, Date now,
                                                     std::stop_token stop)
{
    auto fetching = transport_->fetch({controlKey}, stop);
    const Records records = co_await std::move(fetching);
    CompanionControl current = control(records);
    // The command holds only for the revision it was made against. After a conflict the fetched
    // revision has usually moved, so the repeated try ends here and the newer control wins.
    if (current.automaticEnabled == command.enabled || current.revision != command.expectedRevision) {
        refreshCache(records);
        co_return;
    }
    current.automaticEnabled = command.enabled;
    // Switching on starts the automatic period at the pass's time; switching off clears it, so a
    // later start does not reach back to the earlier one.
    current.automaticSince = command.enabled ? std::optional(now) : std::nullopt;
    current.revision = raised(command.expectedRevision);
    auto saving = save({versionedRecord(current, records)}, stop);
    co_await std::move(saving);
}

QCoro::Task<void> CompanionSyncService::setLanguage(CompanionCommand::SetLanguage command, std::stop_token stop)
{
    auto fetching = transport_->fetch({controlKey}, stop);
    const Records records = co_await std::move(fetching);
    CompanionControl current = control(records);
    // An absent language never counts as equal, so a first choice is written as long as the
    // revision still matches.
    if ((current.language && CompanionText::equal(*current.language, command.language))
        || current.revision != command.expectedRevision) {
        refreshCache(records);
        co_return;
    }
    current.language = command.language;
    current.revision = raised(command.expectedRevision);
    auto saving = save({versionedRecord(current, records)}, stop);
    co_await std::move(saving);
}

QCoro::Task<CompanionControl> CompanionSyncService::refreshControl(std::stop_token stop)
{
    auto fetching = transport_->fetch({controlKey}, stop);
    const Records records = co_await std::move(fetching);
    // An empty answer means the control is gone. It is passed on as a deletion, since applying an
    // empty page would leave the old control in the cache; the caller then gets a default one.
    if (records.empty())
        refreshCache({}, {controlKey});
    else
        refreshCache(records);
    co_return control(records);
}

// ---------------------------------------------------------------------------------------------------------------------
// This Mac's jobs

QCoro::Task<std::optional<CompanionWork>> CompanionSyncService::claimWork(QUuid requestID, QUuid macID, Date now,
                                                                          std::stop_token stop)
{
    auto fetching = fetchJob(requestID, false, stop);
    const Records records = co_await std::move(fetching);
    std::optional<CompanionJob> claimed = job(records);
    std::optional<CompanionHead> currentHead = head(records);
    CompanionControl current = control(records);
    // The tests from here to the claim return nothing, write nothing and leave the cache alone, so
    // a refused claim has no effect.
    if (!claimed || !currentHead || !claimed->input)
        co_return std::nullopt;
    const CompanionInput& input = *claimed->input;
    const std::optional<QUuid> activeMac = current.activeMacID();
    // An absent active Mac differs from every macID, so an unpaired control is refused here too.
    if (activeMac != macID)
        co_return std::nullopt;
    // A running job may be claimed as well as a queued one, which lets work that was started but
    // not finished be taken up again. A job expiring exactly at now is refused.
    if (currentHead->cancelled || currentHead->currentRequestID != requestID
        || (claimed->state != CompanionJobState::queued && claimed->state != CompanionJobState::running)
        || !(now < claimed->expiresAt))
        co_return std::nullopt;
    // A control without a device context skips this test; matchesControl, in contrast, would call
    // that a mismatch.
    if (current.deviceContext
        && (!input.deviceContext || input.deviceContext->client.id != current.deviceContext->client.id))
        co_return std::nullopt;
    if (input.targetMacID != activeMac || input.ownerGeneration != current.ownerGeneration)
        co_return std::nullopt;

    const CompanionClaim claim
        = CompanionTransition::claim(*claimed, *currentHead, current, macID, Uuid::random(), now);
    // The work is handed out only after the save succeeded. If two callers claim from the same
    // fetched records, the later save conflicts, and that error goes to its caller because there
    // is no retry here.
    auto saving = save(jobWrite(current, *currentHead, *claimed, records), stop);
    co_await std::move(saving);
    co_return CompanionWork(claim, *claimed->input);
}

QCoro::Task<void> CompanionSyncService::completeWork(CompanionResult result, CompanionClaim claim, QUuid macID,
                                                     Date now, std::stop_token stop)
{
    // Fetches the stored result as well, which the test for a repeated call needs.
    auto fetching = fetchJob(claim.requestID, true, stop);
    const Records records = co_await std::move(fetching);
    std::optional<CompanionJob> completed = job(records);
    std::optional<CompanionHead> currentHead = head(records);
    CompanionControl current = control(records);
    if (!completed || !currentHead)
        throw CompanionTransitionFailure(CompanionTransitionFailure::Case::superseded);

    // The stored records decide the intake, whatever the caller filled in: the job's own first,
    // then the head's resolution, otherwise none. This and the pairing fields must be set before
    // the repeat test, because a stored result was saved with them.
    if (completed->intakeID)
        result.intakeID = completed->intakeID;
    else if (currentHead->intakeResolution)
        result.intakeID = currentHead->intakeResolution->intakeID;
    else
        result.intakeID.reset();
    if (current.deviceContext) {
        result.clientDeviceID = current.deviceContext->client.id;
        result.macID = macID;
        result.ownerGeneration = claim.ownerGeneration;
    }

    // Recognises a second call after the first one's write landed but its answer was lost. The
    // same claim with an equal result counts as success; without this test the transition would be
    // applied to a job that is already completed.
    const bool repeated = completed->state == CompanionJobState::completed && completed->claim == claim
        && std::any_of(records.begin(), records.end(), [&](const CompanionVersionedRecord& record) {
                              const auto* stored = record.value.as<CompanionResult>();
                              return stored && *stored == result;
                          });
    if (repeated) {
        refreshCache(records);
        co_return;
    }

    CompanionTransition::complete(*completed, *currentHead, current, macID, claim, result, now);
    // The head, the job and the result go out in one save, so the head is not left naming a result
    // that was never sent.
    currentHead->lastResultID = result.requestID;
    Records changed = jobWrite(current, *currentHead, *completed, records);
    changed.push_back(versionedRecord(result, records));
    auto saving = save(std::move(changed), stop);
    co_await std::move(saving);
}

QCoro::Task<void> CompanionSyncService::failWork(CompanionClaim claim, QUuid macID, Date now, bool requeue,
                                                 std::stop_token stop)
{
    auto fetching = fetchJob(claim.requestID, false, stop);
    const Records records = co_await std::move(fetching);
    std::optional<CompanionJob> failed = job(records);
    std::optional<CompanionHead> currentHead = head(records);
    CompanionControl current = control(records);
    // The job was cancelled, replaced or moved to another pairing. Its failure no longer matters
    // to anyone, so this returns quietly where completeWork would throw.
    if (!failed || !currentHead || currentHead->cancelled || currentHead->currentRequestID != claim.requestID
        || current.activeMacID() != macID || current.ownerGeneration != claim.ownerGeneration)
        co_return;

    CompanionTransition::fail(*failed, claim, now);
    // Puts the job back in the queue only when the transition left it failed; another state it
    // settled on stands.
    if (requeue && failed->state == CompanionJobState::failed)
        failed->state = CompanionJobState::queued;
    auto saving = save(jobWrite(current, *currentHead, *failed, records), stop);
    co_await std::move(saving);
}

// Lets a caller find out whether its completion landed. It takes a completed job, the same claim
// and the result record together: a job completed under another claim gives false. The cache is
// refreshed whatever the answer is.
QCoro::Task<bool> CompanionSyncService::isCompleted(CompanionClaim claim, std::stop_token stop)
{
    auto fetching = fetchJob(claim.requestID, true, stop);
    const Records records = co_await std::move(fetching);
    refreshCache(records);
    const std::optional<CompanionJob> stored = job(records);
    co_return stored && stored->state == CompanionJobState::completed
        && stored->claim
            == claim&& std::any_of(records.begin(), records.end(), [&](const CompanionVersionedRecord& record) {
                   const auto* result = record.value.as<CompanionResult>();
                   return result && result->requestID == claim.requestID;
               });
}

QCoro::Task<void> CompanionSyncService::publishStatus(CompanionStatus status, std::stop_token stop)
{
    auto publishing = retryingConflicts(statusSaveAttempts, [&]() -> QCoro::Task<void> {
        auto fetching = transport_->fetch({CompanionRecordKey::status(status.macID)}, stop);
        const Records records = co_await std::move(fetching);
        // Starts from the caller's status on each try, so nothing merged from an earlier read is
        // carried over.
        CompanionStatus saved = status;
        // The stored display name and pairing challenge win over the caller's, so publishing does
        // not undo a change made to them elsewhere. A first status keeps the caller's name and has
        // no challenge. The call is qualified because the parameter hides the method's name.
        if (const std::optional<CompanionStatus> stored = CompanionSyncService::status(records)) {
            saved.displayName = stored->displayName;
            saved.pairingChallenge = stored->pairingChallenge;
        } else {
            saved.pairingChallenge.reset();
        }
        auto saving = save({versionedRecord(saved, records)}, stop);
        co_await std::move(saving);
    });
    co_await std::move(publishing);
}

}  // namespace pellora
