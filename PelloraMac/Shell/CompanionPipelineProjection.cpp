/*
 * Sorts one phone's requests into fetching, queued, running, completed and attention rows, and
 * merges the snapshots of several phones. project() works through three sources in a fixed order:
 * intake rows, then jobs, then heads that neither of these has covered. For jobs and heads the
 * request state is computed per bookmark from the whole input, and that state picks the list, the
 * message key and the allowed actions. Sorting, the cut to the limit and the stamping with the
 * phone come last, when the rows are complete.
 */
#include "PelloraMac/Shell/CompanionPipelineProjection.h"

#include "PelloraKit/CompanionStores/CompanionRequestProgress.h"

#include <QSet>
#include <algorithm>

namespace pellora::CompanionPipelineProjection {

namespace {

using Item = CompanionPipelineItem;
using Stage = CompanionPipelineItem::Stage;
using Case = CompanionRequestState::Case;

std::optional<QString> lookUpTitle(const Input& input, const QUuid& bookmarkID)
{
    // The lookup may be an empty std::function, and calling one throws, so it is tested first.
    return input.title ? input.title(bookmarkID) : std::nullopt;
}

// The request's own title and the lookup, in the order the input prefers.
std::optional<QString> chooseTitle(const Input& input, const QUuid& bookmarkID, const std::optional<QString>& carried)
{
    // The preference only sets the order. Either source fills in for the other, and the row has no
    // title when both are missing.
    if (input.preferRequestTitle)
        return carried ? carried : lookUpTitle(input, bookmarkID);
    std::optional<QString> looked = lookUpTitle(input, bookmarkID);
    return looked ? looked : carried;
}

CompanionRequestState requestState(const Input& input, const QUuid& bookmarkID)
{
    return CompanionRequestProgress::state(bookmarkID, input.cache, input.pending, input.intakeEntries,
                                           input.receivedIntakes);
}

Item makeItem(const QUuid& id, const QUuid& bookmarkID, std::optional<QString> title, Stage stage, QString statusKey,
              Date createdAt, bool canRetry, bool canCancel)
{
    Item item(id, bookmarkID, std::move(title), stage, std::move(statusKey), createdAt);
    item.canRetry = canRetry;
    item.canCancel = canCancel;
    return item;
}

void addIntakeRow(const Input& input, const CompanionSession::IntakeRow& row, CompanionPipelineSnapshot& snapshot)
{
    const CompanionRequestState& state = row.requestState;
    // Finished intakes get no row here. A completed request can still appear through its job or
    // its head later in project().
    if (state.state == Case::completed || state.state == Case::cancelled)
        return;
    std::optional<QString> title = chooseTitle(input, row.bookmarkID, row.title);
    auto make = [&](Stage stage, QString key, bool canCancel) {
        return makeItem(row.id, row.bookmarkID, title, stage, std::move(key), row.createdAt, false, canCancel);
    };
    // Tested before the issue and fetching cases, so a request being cancelled waits among the
    // queued rows and offers no second cancel.
    if (state.state == Case::cancelling)
        snapshot.queued.push_back(make(Stage::queued, QStringLiteral("companion.cancelling"), false));
    else if (state.isIssue() && state.origin == CompanionRequestIssueOrigin::intake)
        snapshot.attention.push_back(make(Stage::attention, messageKey(state), true));
    else if (state.state == Case::fetching)
        snapshot.fetching.push_back(make(Stage::fetching, QStringLiteral("companion.intake.fetching"), true));
    else
        snapshot.queued.push_back(make(Stage::queued, messageKey(state), true));
}

// Cached jobs their live head points to, with a pending submit replacing every job of its bookmark.
std::vector<CompanionJob> jobsToShow(const Input& input)
{
    // A job counts only while some uncancelled head names its request. When a head has moved on
    // from request 1 to request 2, the cached job of request 1 drops out here.
    QSet<QUuid> liveHeadRequests;
    for (const CompanionHead& head : input.cache.heads) {
        if (!head.cancelled)
            liveHeadRequests.insert(head.currentRequestID);
    }
    std::vector<CompanionJob> jobs;
    for (const CompanionJob& job : input.cache.jobs) {
        if (job.state != CompanionJobState::cancelled && liveHeadRequests.contains(job.requestID))
            jobs.push_back(job);
    }
    for (const CompanionOutboxEntry& entry : input.pending) {
        const CompanionCommand::Submit* submit = entry.command.asSubmit();
        if (!submit)
            continue;
        // Erasing before adding leaves one job per submitted bookmark, and the last submit wins.
        // With job 1 cached and submits for jobs 2 and 3 pending for the same bookmark, only job 3
        // remains.
        std::erase_if(jobs, [&](const CompanionJob& job) { return job.bookmarkID == submit->job.bookmarkID; });
        jobs.push_back(submit->job);
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const CompanionJob& a, const CompanionJob& b) { return a.createdAt < b.createdAt; });
    return jobs;
}

// Gives the first result of the request, or null. A null fingerprint accepts any result; otherwise
// it must match too. The pointer leads into the cache's own list, so it must not outlive the
// input.
const CompanionResult* findResult(const CompanionCachedPage& cache, const QUuid& requestID, const QString* fingerprint)
{
    for (const CompanionResult& result : cache.results) {
        if (result.requestID == requestID && (!fingerprint || result.fingerprint == *fingerprint))
            return &result;
    }
    return nullptr;
}

void addJob(const Input& input, const CompanionJob& job, CompanionPipelineSnapshot& snapshot)
{
    const std::optional<QString> carried = job.input ? std::optional<QString>(job.input->title) : std::nullopt;
    std::optional<QString> title = chooseTitle(input, job.bookmarkID, carried);
    // The state belongs to the bookmark and not to this job alone, so job.state can differ from
    // it; the retry rule below reads both.
    const CompanionRequestState state = requestState(input, job.bookmarkID);
    // True when the worker of this Mac is on this very request, which can be so before the cached
    // state says running.
    const bool runningHere = input.runningRequestID && *input.runningRequestID == job.requestID;
    auto make = [&](Stage stage, QString key, bool canRetry, bool canCancel) {
        Item item
            = makeItem(job.requestID, job.bookmarkID, title, stage, std::move(key), job.createdAt, canRetry, canCancel);
        item.job = job;
        return item;
    };

    switch (state.state) {
    case Case::failed:
    case Case::expired: {
        // Retry needs a job that itself failed and still carries its input. A request shown as
        // expired whose job did not fail can be cancelled but not retried.
        Item item
            = make(Stage::attention, messageKey(state), job.state == CompanionJobState::failed && job.input, true);
        // The stored failure is attached only when the job caused it; an intake failure or an
        // expiry shows just its message.
        if (state.state == Case::failed && state.origin == CompanionRequestIssueOrigin::job) {
            if (auto found = input.failures.find(job.requestID); found != input.failures.end())
                item.failure = found->second;
        }
        snapshot.attention.push_back(std::move(item));
        return;
    }
    case Case::notRequested:
    case Case::cancelled: return;
    case Case::completed: {
        // The fingerprint must match, so a result made for another version of the job's content
        // does not count. Without a match there is no row, and the head gives none either because
        // project() has already noted the request id.
        const CompanionResult* result = findResult(input.cache, job.requestID, &job.fingerprint);
        // A result completed exactly at completedSince is still shown.
        if (!result || result->completedAt < input.completedSince)
            return;
        Item item = make(Stage::completed, QStringLiteral("mac.companion.savedToCloud"), false, false);
        item.completedAt = result->completedAt;
        snapshot.completed.push_back(std::move(item));
        return;
    }
    default: break;
    }
    // Queued is accepted as well as running: the worker may have started while the state still
    // lags behind, and the row should already show as running.
    if (runningHere && (state.state == Case::queued || state.state == Case::running)) {
        snapshot.running = make(Stage::running, QStringLiteral("mac.companion.processingHere"), false, true);
    } else if (runningHere && state.state == Case::cancelling) {
        snapshot.running = make(Stage::running, QStringLiteral("companion.cancelling"), false, false);
    } else if (state.state == Case::queued) {
        snapshot.queued.push_back(make(Stage::queued, QStringLiteral("mac.companion.queued"), false, true));
    } else {
        // sending, syncing, intakeWaiting, fetching, and running or cancelling elsewhere
        snapshot.queued.push_back(make(Stage::queued, messageKey(state), false, state.state != Case::cancelling));
    }
}

void addHead(const Input& input, const CompanionHead& head, CompanionPipelineSnapshot& snapshot)
{
    // Reached for a live head that has no shown job. There is no job to take a creation date, a
    // carried title or a retry from, and states other than the three handled below give no row.
    const CompanionRequestState state = requestState(input, head.bookmarkID);
    auto make = [&](const QUuid& id, Stage stage, QString key, Date createdAt, bool canCancel) {
        return makeItem(id, head.bookmarkID, lookUpTitle(input, head.bookmarkID), stage, std::move(key), createdAt,
                        false, canCancel);
    };
    if (state.state == Case::completed) {
        const CompanionResult* result = findResult(input.cache, head.currentRequestID, nullptr);
        if (!result || result->completedAt < input.completedSince)
            return;
        // The completion time also stands in for the unknown creation time.
        Item item = make(result->requestID, Stage::completed, QStringLiteral("mac.companion.savedToCloud"),
                         result->completedAt, false);
        item.completedAt = result->completedAt;
        snapshot.completed.push_back(std::move(item));
    } else if (state.state == Case::syncing || state.state == Case::cancelling) {
        // With no date known, distantPast puts the row before the dated ones when the queue is
        // sorted oldest first.
        snapshot.queued.push_back(make(head.currentRequestID, Stage::queued, messageKey(state), Date::distantPast(),
                                       state.state == Case::syncing));
    }
}

void sortOldestFirst(std::vector<Item>& items)
{
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.createdAt() < b.createdAt(); });
}

void sortNewestCompletedFirst(std::vector<Item>& items, int limit)
{
    // A row without a completion time counts as the oldest, so it is the first to fall to the
    // limit.
    auto key = [](const Item& item) { return item.completedAt.value_or(Date::distantPast()); };
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return key(a) > key(b); });
    // A negative limit becomes 0 before the cast, which would otherwise turn -1 into a huge count
    // and keep everything. With five rows and a limit of 3, the two oldest go.
    const std::size_t kept = std::size_t(std::max(0, limit));
    if (items.size() > kept)
        items.erase(items.begin() + std::ptrdiff_t(kept), items.end());
}

void stamp(std::vector<Item>& items, const Input& input)
{
    for (Item& item : items) {
        item.clientDeviceID = input.clientDeviceID;
        item.clientDisplayName = input.clientDisplayName;
    }
}

}  // namespace

QString messageKey(const CompanionRequestState& state)
{
    // The origin changes the wording only for failed and expired; the other states have one key
    // each.
    const bool fromIntake = state.origin == CompanionRequestIssueOrigin::intake;
    switch (state.state) {
    case Case::failed:
        return fromIntake ? QStringLiteral("companion.intake.failed") : QStringLiteral("companion.job.failed");
    case Case::expired:
        return fromIntake ? QStringLiteral("companion.intake.expired") : QStringLiteral("companion.job.expired");
    case Case::notRequested: return QStringLiteral("companion.notRequested");
    case Case::sending: return QStringLiteral("companion.savedLocally");
    case Case::syncing: return QStringLiteral("companion.syncing");
    case Case::intakeWaiting: return QStringLiteral("companion.intake.waiting");
    case Case::fetching: return QStringLiteral("companion.intake.fetching");
    case Case::queued: return QStringLiteral("companion.job.queued");
    case Case::running: return QStringLiteral("companion.job.running");
    case Case::completed: return QStringLiteral("companion.job.completed");
    case Case::cancelling: return QStringLiteral("companion.cancelling");
    case Case::cancelled: return QStringLiteral("companion.job.cancelled");
    }
    return QStringLiteral("companion.notRequested");
}

CompanionPipelineSnapshot project(const Input& input)
{
    CompanionPipelineSnapshot snapshot;

    for (const CompanionSession::IntakeRow& row : input.intakeRows)
        addIntakeRow(input, row, snapshot);

    QSet<QUuid> seenRequestIDs;
    for (const CompanionJob& job : jobsToShow(input)) {
        // Noted even when addJob() makes no row, so the head of a job that was left out on
        // purpose, such as one with a result that is too old, does not bring it back.
        seenRequestIDs.insert(job.requestID);
        addJob(input, job, snapshot);
    }

    // Taken once: rows made from heads below do not hide later heads of the same bookmark.
    QSet<QUuid> shownBookmarks;
    for (const auto* list : {&snapshot.queued, &snapshot.fetching, &snapshot.attention, &snapshot.completed}) {
        for (const Item& item : *list)
            shownBookmarks.insert(item.bookmarkID());
    }
    if (snapshot.running)
        shownBookmarks.insert(snapshot.running->bookmarkID());

    for (const CompanionHead& head : input.cache.heads) {
        if (head.cancelled || seenRequestIDs.contains(head.currentRequestID)
            || shownBookmarks.contains(head.bookmarkID))
            continue;
        addHead(input, head, snapshot);
    }

    sortOldestFirst(snapshot.queued);
    sortOldestFirst(snapshot.fetching);
    sortOldestFirst(snapshot.attention);
    sortNewestCompletedFirst(snapshot.completed, input.completedLimit);

    // The phone's id is part of a row's presentationID, so stamping must reach every list, and the
    // running row below, for rows of different phones to stay distinct after a merge.
    stamp(snapshot.fetching, input);
    stamp(snapshot.queued, input);
    stamp(snapshot.completed, input);
    stamp(snapshot.attention, input);
    if (snapshot.running) {
        snapshot.running->clientDeviceID = input.clientDeviceID;
        snapshot.running->clientDisplayName = input.clientDisplayName;
    }
    return snapshot;
}

CompanionPipelineSnapshot merge(std::vector<CompanionPipelineSnapshot> snapshots, int completedLimit)
{
    auto append = [](std::vector<Item>& to, std::vector<Item>& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    CompanionPipelineSnapshot merged;
    for (CompanionPipelineSnapshot& snapshot : snapshots) {
        append(merged.fetching, snapshot.fetching);
        append(merged.queued, snapshot.queued);
        append(merged.completed, snapshot.completed);
        append(merged.attention, snapshot.attention);
        // A later phone's running row is dropped here, not moved to the queue, so activeCount() of
        // the merged snapshot counts one at most.
        if (!merged.running && snapshot.running)
            merged.running = std::move(snapshot.running);
    }
    sortOldestFirst(merged.fetching);
    sortOldestFirst(merged.queued);
    sortOldestFirst(merged.attention);
    // The limit holds for all phones together: two snapshots with 5 completed rows each and a
    // limit of 5 give 5 rows, not 10.
    sortNewestCompletedFirst(merged.completed, completedLimit);
    return merged;
}

}  // namespace pellora::CompanionPipelineProjection
