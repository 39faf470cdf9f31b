/*
 * Checks how shared intakes waiting on the phone are brought in line with the companion zone,
 * sent, settled or retired. Entries live in a SharedCompanionStore on disk, while heads, jobs and
 * results live in the fixture's zone and reach a pass through the local cache, so a test that
 * writes to the zone itself pulls before it reconciles. Results are read back from the entries,
 * the zone, the queue of retirements and the calls recorded by the share. Other tests cover the
 * settings file, held updates, the published capability, and what happens when the coordinator is
 * invalidated or destroyed in the middle of a call.
 */
#include "tests/fixtures/PelloraKit/CompanionIntakeFixture.h"

#include "PelloraKit/CompanionIntake/CompanionIntakeCoordinator.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "platform/foundation/FileSystem.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace pellora::test {
namespace {

using Case = ShareCompanionTransportFailure::Case;
using Reason = ShareCompanionTerminal::Reason;
using Status = SharedCompanionStore::Status;
using Entry = SharedCompanionStore::Entry;

// Adds a store of entries and a coordinator to the shared fixture, with helpers that put an entry
// or a reservation into a given state.
class CompanionIntakeCoordinatorTest : public CompanionIntakeFixture {
protected:
    // An entry of `bookmark`'s share, linked to the canonical bookmark `canonical`.
    ShareCompanionIntake link(const QUuid& id, const QUuid& bookmark, const QUuid& canonical, double age = 100)
    {
        // A larger age makes an older share. When bookmark and canonical differ, the entry stands
        // for a share whose bookmark was merged into another one.
        const ShareCompanionIntake intake = intakeOf(id, bookmark, age);
        shared.enqueueImported(intake, canonical);
        return intake;
    }
    std::map<QUuid, Entry> entries() const
    {
        // Keyed by id so that tests do not depend on the order in which the store lists its
        // entries.
        std::map<QUuid, Entry> byID;
        for (const Entry& entry : shared.entries(scope))
            byID.emplace(entry.id, entry);
        return byID;
    }
    // Throws if there is no such entry, so a lost entry fails the test instead of passing as some
    // status.
    Status statusOf(const QUuid& id) const { return entries().at(id).status; }
    // The pending fences of `store`, bookmark text → request text.
    static QJsonObject fencesOf(const SharedCompanionStore& store)
    {
        const QString file
            = store.directoryURL() + QStringLiteral("/pending-fences-") + SharedCompanionStore::scopeFileName(scope);
        // No file means that no fence was ever written for this scope, which reads the same as an
        // empty set.
        if (!FileSystem::exists(file))
            return {};
        return QJsonDocument::fromJson(FileSystem::readFile(file)).object();
    }
    // The companion zone's records in the local cache.
    void pullZone() { awaitTask(sync.sync(clock.now(), {}, {})); }
    // The pass takes its time from the caller and not from the clock; tests use this to let an
    // entry expire, or to show that the clock has no say.
    void reconcile(Date now = Date(T), std::stop_token stop = {})
    {
        awaitTask(coordinator.reconcileResults(now, std::move(stop)));
    }
    static CompanionIntakeSource handoffSource()
    {
        // Five hundred letters are above the article minimum, and the origin sourceReady is what a
        // test later finds in the head's resolution.
        return {QStringLiteral("Handed title"), QString(500, u'h'), ContentProcessingProfile::standardArticle,
                CompanionIntakeSource::Origin::sourceReady};
    }
    // The intake's reservation marked failed, as a failed acquisition leaves it.
    void failAcquisition(const ShareCompanionIntake& intake)
    {
        // The failure has to name the reservation it ends, so a real one is made first. Afterwards
        // the entry itself is still pending; only the zone knows of the failure.
        const auto reservation = awaitTask(sync.reserveIntake(intake, macA, clock.now(), {}));
        ASSERT_TRUE(reservation);
        awaitTask(sync.failIntakeReservation(intake, *reservation, macA,
                                             CompanionIntakeReservation::Failure::unavailableSource, clock.now(), {}));
    }

    // Declared before the coordinator because the coordinator is built from it.
    SharedCompanionStore shared{scratch.file(QStringLiteral("shared"))};
    CompanionIntakeCoordinator coordinator{shared, changes, share, sync, scope, acquireFunction(), monotonic};
};

// When several shares end up at one bookmark, exactly one may go on. The table fixes the order of
// preference: the share made for the surviving bookmark, then the older share, then the lower id
// text.
TEST_F(CompanionIntakeCoordinatorTest, OneEntryOfAMergeGroupGoesOnWaiting)
{
    struct Member {
        QUuid id;
        QUuid bookmark;
        double age;
    };
    struct Row {
        const char* name;
        std::vector<Member> members;
        std::optional<QUuid> headRequest;
        QUuid kept;
        bool fenced;
    };
    // The names refer to the order of the id texts, which decides only the last row, where both
    // shares have the same age.
    const QUuid low = uuid("11111111-0000-4000-8000-000000000001");
    const QUuid high = uuid("22222222-0000-4000-8000-000000000002");
    // In the first three rows high wins although it is younger (100 against 300), because its
    // bookmark is the surviving one. It is fenced only if no head exists or the head names it;
    // with a head naming low it stays pending without a fence. Winners among merged-away shares
    // get no fence either.
    const std::vector<Row> rows{
        {"the surviving bookmark's own share, no head",
         {{low, bookmarkTwo, 300}, {high, bookmarkOne, 100}},
         std::nullopt,
         high,
         true},
        {"the own share, the head naming it", {{low, bookmarkTwo, 300}, {high, bookmarkOne, 100}}, high, high, true},
        {"the own share, the head naming the other",
         {{low, bookmarkTwo, 300}, {high, bookmarkOne, 100}},
         low,
         high,
         false},
        {"merged-away shares only: the older",
         {{high, bookmarkTwo, 300}, {low, bookmarkThree, 100}},
         std::nullopt,
         high,
         false},
        {"merged-away shares of one time: the lower id text",
         {{high, bookmarkTwo, 100}, {low, bookmarkThree, 100}},
         std::nullopt,
         low,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own directory, store and coordinator, so entries and fences of one row
        // cannot reach the next.
        ScratchDirectory directory;
        const SharedCompanionStore store(directory.file(QStringLiteral("shared")));
        CompanionIntakeCoordinator pass(store, changes, share, sync, scope, acquireFunction(), monotonic);
        // All members are linked to bookmarkOne whatever bookmark they were shared for, and this
        // common link makes them a group.
        for (const Member& member : row.members)
            store.enqueueImported(intakeOf(member.id, member.bookmark, member.age), bookmarkOne);
        CompanionCachedPage page;
        if (row.headRequest) {
            CompanionHead head = headFor(bookmarkOne, *row.headRequest);
            // The reservation is still fetching and has the request id of the head, so the head
            // stands for an intake being acquired and not for a request of the user's own.
            head.intakeReservation = CompanionIntakeReservation{*row.headRequest,
                                                                attemptA,
                                                                3,
                                                                Date(T),
                                                                QString(64, u'd'),
                                                                CompanionIntakeReservation::Status::fetching,
                                                                {}};
            page.heads.push_back(head);
        }

        // The page is handed in directly, so this step is tested alone, without the zone or the
        // cache.
        pass.reconcileEntries(page, {});
        for (const Entry& entry : store.entries(scope))
            EXPECT_EQ(entry.status, entry.id == row.kept ? Status::pending : Status::cancelled)
                << Uuid::text(entry.id).toStdString();
        const QJsonObject fence = fencesOf(store);
        // A fence leads from the surviving bookmark to the entry that was kept. A missing key
        // reads as an empty string, which is what an unfenced row expects.
        EXPECT_EQ(fence.value(Uuid::text(bookmarkOne)).toString(), row.fenced ? Uuid::text(row.kept) : QString());
    }
}

TEST_F(CompanionIntakeCoordinatorTest, AGroupSupersededByTheUsersOwnRequestIsCancelledRetiredAndAcknowledged)
{
    // The canonical head now names the user's own request with its queued job.
    zone.put(headFor(bookmarkOne, requestA));
    zone.put(jobOf(phoneD, requestA, bookmarkOne));
    // Brings the head and its job into the local cache, where the pass will look for them.
    pullZone();
    const ShareCompanionIntake own = link(intakeOne, bookmarkOne, bookmarkOne);
    const ShareCompanionIntake merged = link(intakeTwo, bookmarkTwo, bookmarkOne, 200);
    // Head and save count are noted before the pass, so that later checks can tell its writes from
    // those of the preparation.
    const auto headBefore = storedHead(bookmarkOne);
    const int saves = zone.saveCount();

    reconcile();

    // Cancelled alone would mean the decision was only made here; the acknowledgement shows that
    // the retirement has been carried through as well.
    for (const auto& [id, entry] : entries()) {
        EXPECT_EQ(entry.status, Status::cancelled);
        EXPECT_EQ(entry.cancellationAcknowledged, true);
    }
    std::vector<std::pair<QUuid, Reason>> retired;
    for (const ShareCompanionTerminal& terminal : share->retired)
        retired.emplace_back(terminal.intakeID, terminal.reason);
    // The pairs are compared as a list, so each intake must be retired exactly once and in this
    // order.
    EXPECT_EQ(retired,
              (std::vector<std::pair<QUuid, Reason>>{{intakeOne, Reason::cancelled}, {intakeTwo, Reason::cancelled}}));
    // A retirement names the exact intake by its digest, taken from the entry as it was queued.
    EXPECT_EQ(share->retired[0].digest, own.digest());
    EXPECT_EQ(share->retired[1].digest, merged.digest());
    // Once both retirements were sent nothing may be left in the queue, or a later refresh would
    // send them again.
    EXPECT_TRUE(changes.snapshot().effectiveRetirementQueue().empty());
    // Nothing was written over the user's request; the merged-away bookmark, which had no head,
    // got a cancelled one of its own intake.
    for (int i = saves; i < zone.saveCount(); ++i)
        for (const auto& record : zone.savedBatches[i])
            EXPECT_NE(record.value.recordKey(), headKey(bookmarkOne));
    EXPECT_EQ(storedHead(bookmarkOne), headBefore);
    EXPECT_EQ(storedHead(bookmarkTwo)->currentRequestID, intakeTwo);
    EXPECT_TRUE(storedHead(bookmarkTwo)->cancelled);
    EXPECT_EQ(storedJob(requestA)->state, CompanionJobState::queued);
}

TEST_F(CompanionIntakeCoordinatorTest, AnExpiredEntryWithoutAHeadIsRetiredAndAcknowledged)
{
    link(intakeOne, bookmarkOne, bookmarkOne);
    // 604800 seconds are seven days (7 × 86400), the lifetime of an intake. The entry was already
    // 100 old when it was linked, so at this time it has run out.
    reconcile(Date(T + 604800));
    const Entry entry = entries().at(intakeOne);
    EXPECT_EQ(entry.status, Status::expired);
    EXPECT_EQ(entry.cancellationAcknowledged, true);
    ASSERT_EQ(share->retired.size(), 1u);
    EXPECT_EQ(share->retired[0].reason, Reason::expired);
    // Expiry is settled without the zone: no head is created for the bookmark just to mark it
    // cancelled.
    EXPECT_FALSE(storedHead(bookmarkOne));
}

// The clock moves on by 2592000 seconds, far beyond the lifetime of 604800, while the pass is
// given the time T. The entry is sent and not expired, so the pass judges it by its argument.
TEST_F(CompanionIntakeCoordinatorTest, ThePassSendsPendingIntakesAtItsOwnTime)
{
    coordinator.updateSettings(admittingControl(), {}, true);
    // Long after the wall clock would have expired it.
    clock.advance(30 * 86400);
    link(intakeOne, bookmarkOne, bookmarkOne);
    reconcile(Date(T));
    EXPECT_EQ(share->submitted, std::vector<QUuid>{intakeOne});
    EXPECT_EQ(statusOf(intakeOne), Status::sent);
}

TEST_F(CompanionIntakeCoordinatorTest, ACompletedResultRetiresItsEntryWithinTheIntakesLifetime)
{
    // The two sides of the limit: a result completed exactly 604800 seconds after the share still
    // counts, one second later it does not.
    for (const double completedAfter : {604800.0, 604801.0}) {
        SCOPED_TRACE(completedAfter);
        // Each round starts from a zone that holds only the control. The store on disk is kept,
        // which is why each round uses a new random id and reads back just that entry.
        zone.records.clear();
        zone.put(admittingControl());
        const QUuid id = Uuid::random();
        const ShareCompanionIntake intake = link(id, bookmarkOne, bookmarkOne);
        // The intake goes the whole way a Mac would take it: reserve, resolve, claim, complete.
        // Each step needs what the step before returned, so none can be left out.
        const auto reservation = awaitTask(sync.reserveIntake(intake, macA, clock.now(), {}));
        const auto resolution
            = awaitTask(sync.resolveIntake(intake, *reservation, articleSource(), macA, clock.now(), {}));
        ASSERT_TRUE(resolution);
        const auto work = awaitTask(sync.claimWork(id, macA, clock.now(), {}));
        ASSERT_TRUE(work);
        CompanionResult result = validResult();
        result.requestID = id;
        // The result has to carry the fingerprint of the resolved source, since that is the input
        // this job was made for.
        result.fingerprint = resolution->fingerprint;
        result.completedAt = clock.now();
        awaitTask(sync.completeWork(result, work->claim(), macA, clock.now(), {}));
        ASSERT_EQ(storedJob(id)->state, CompanionJobState::completed);
        // The phone's copy of the result, completed when the row says.
        result = *zone.stored<CompanionResult>(resultKey(id));
        // The test never sets the intake id on the result, and the id is random, so finding it
        // here shows that it was filled in on completion.
        ASSERT_EQ(result.intakeID, id);
        // Only the completion time is changed, after the real completion, so the two rounds differ
        // in nothing else that matters.
        result.completedAt = intake.createdAt().addingSeconds(completedAfter);
        zone.put(result);
        pullZone();

        // The pass runs at T, when the entry itself has not expired. A result that came too late
        // therefore leaves it pending, with no acknowledgement.
        awaitTask(coordinator.reconcileResults(Date(T), {}));
        const Entry entry = entries().at(id);
        EXPECT_EQ(entry.status, completedAfter <= 604800 ? Status::completed : Status::pending);
        EXPECT_EQ(entry.cancellationAcknowledged, completedAfter <= 604800 ? std::optional(true) : std::nullopt);
    }
}

// The bookmark's text has become available after the Mac's side failed to get it. Settling turns
// the failed reservation into a queued job with that text and completes the local entry.
TEST_F(CompanionIntakeCoordinatorTest, SettleIntakePromotesAFailedAcquisitionWithTheHandedSource)
{
    const ShareCompanionIntake intake = link(intakeOne, bookmarkOne, bookmarkOne);
    failAcquisition(intake);
    int asked = 0;
    // Counts how often the caller is asked whether its source is still the current one.
    const auto isCurrent = [&] {
        ++asked;
        return true;
    };

    EXPECT_TRUE(awaitTask(coordinator.settleIntake(bookmarkOne, handoffSource(), Date(T + 5), isCurrent, {})));
    // Asked once after the state of the intake was fetched, and once more after the promotion has
    // fetched its records, just before the write. A source that goes out of date between the two
    // is still noticed.
    EXPECT_EQ(asked, 2);
    const auto job = storedJob(intakeOne);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, CompanionJobState::queued);
    EXPECT_EQ(storedHead(bookmarkOne)->intakeResolution->origin, CompanionIntakeSource::Origin::sourceReady);
    EXPECT_EQ(statusOf(intakeOne), Status::completed);
    // The generation is made by the store and cannot be known beforehand, so it is copied from the
    // actual entry. What is checked is the id, digest, reason and time, and that there is only one
    // retirement.
    EXPECT_EQ(changes.snapshot().effectiveRetirementQueue(),
              (std::vector<ShareCompanionChangeStore::Retirement>{
                  {{intakeOne, intake.digest(), Reason::completed, Date(T + 5)},
                   changes.snapshot().effectiveRetirementQueue().at(0).generation}}));
    // Nothing is sent here: the service's refresh writes the queue.
    EXPECT_TRUE(share->retired.empty());

    // No entry is linked to this bookmark, so there is nothing to settle and the answer is false.
    EXPECT_FALSE(awaitTask(coordinator.settleIntake(bookmarkTwo, handoffSource(), Date(T + 5), isCurrent, {})));
}

TEST_F(CompanionIntakeCoordinatorTest, ACheckAnsweringFalseAtTheLastMomentWritesNothing)
{
    const ShareCompanionIntake intake = link(intakeOne, bookmarkOne, bookmarkOne);
    failAcquisition(intake);
    const auto headBefore = storedHead(bookmarkOne);
    int asked = 0;
    // True for the first question and false for the second, as if the bookmark changed while the
    // promotion was fetching its records.
    const auto isCurrent = [&] { return ++asked == 1; };

    // The return value says that an intake was found, not that it was promoted: it is true here
    // although neither the zone nor the entry changes.
    EXPECT_TRUE(awaitTask(coordinator.settleIntake(bookmarkOne, handoffSource(), Date(T + 5), isCurrent, {})));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(storedJob(intakeOne));
    EXPECT_EQ(storedHead(bookmarkOne), headBefore);
    EXPECT_EQ(statusOf(intakeOne), Status::pending);
    EXPECT_TRUE(changes.snapshot().effectiveRetirementQueue().empty());
}

TEST_F(CompanionIntakeCoordinatorTest, AnInvalidationWhileTheDispositionIsFetchedEndsTheSettling)
{
    const ShareCompanionIntake intake = link(intakeOne, bookmarkOne, bookmarkOne);
    failAcquisition(intake);
    // Set after the failed acquisition was prepared, so the hook runs on the first fetch of the
    // settling and not on one of the preparation.
    zone.afterNextFetch = [&] { coordinator.invalidate(); };
    int asked = 0;
    EXPECT_EQ(thrownError<ShareCompanionTransportFailure>(
                  [&] {
                      // The check would always say yes, so it cannot be what stops the settling.
                      // It exists to be counted.
                      awaitTask(coordinator.settleIntake(bookmarkOne, handoffSource(), Date(T + 5),
                                                         [&] { return ++asked > 0; }, {}));
                  },
                  &ShareCompanionTransportFailure::errorCase),
              Case::accountUnavailable);
    // The settling ended before the caller was asked at all, which places the check for
    // invalidation directly after the fetch.
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(storedJob(intakeOne));
    EXPECT_EQ(statusOf(intakeOne), Status::pending);
}

TEST_F(CompanionIntakeCoordinatorTest, ThePromoteCheckAnswersFalseOnceTheCoordinatorIsGone)
{
    const ShareCompanionIntake intake = link(intakeOne, bookmarkOne, bookmarkOne);
    failAcquisition(intake);
    // A coordinator of its own on the heap, so that it can be destroyed during the call while the
    // fixture's store and sync live on.
    auto doomed = std::make_unique<CompanionIntakeCoordinator>(shared, changes, share, sync, scope, acquireFunction(),
                                                               monotonic);
    // The coordinator goes while the promotion fetches its records.
    int asked = 0;
    const auto isCurrent = [&] {
        // The hook is set only when the first question comes, after the first fetch is over. The
        // next fetch is then the one of the promotion, and the coordinator goes at that point.
        if (++asked == 1)
            zone.afterNextFetch = [&] { doomed.reset(); };
        return true;
    };
    auto settling = doomed->settleIntake(bookmarkOne, handoffSource(), Date(T + 5), isCurrent, {});
    // The task is still running when the coordinator is destroyed, so after that moment it must
    // not touch the object. It ends normally, without an error.
    EXPECT_TRUE(awaitTask(std::move(settling)));
    EXPECT_FALSE(doomed);
    // The second question never reaches the caller: the coordinator's own check in front of it
    // finds the coordinator gone and answers false, so no job is written.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(storedJob(intakeOne));
}

TEST_F(CompanionIntakeCoordinatorTest, SettingsFollowTheControlTheQueueAndTheLocalSwitch)
{
    CompanionControl unapproved = admittingControl();
    unapproved.pairingApproval.reset();
    struct Row {
        const char* name;
        std::optional<CompanionControl> control;
        std::vector<CompanionOutboxEntry> outbox;
        bool locallyEnabled;
        bool automatic;
        bool approved;
    };
    // Two switches that move apart. A queued selection of a Mac turns automatic sending off but a
    // queued language change does not, and a missing approval takes away the Mac while automatic
    // stays on. Without a control both are off.
    const std::vector<Row> rows{
        {.name = "control on",
         .control = admittingControl(),
         .outbox = {},
         .locallyEnabled = true,
         .automatic = true,
         .approved = true},
        {.name = "a Mac selection queued",
         .control = admittingControl(),
         .outbox = {{Uuid::random(), CompanionCommand::SelectMac{macA, 3}}},
         .locallyEnabled = true,
         .automatic = false,
         .approved = true},
        {.name = "a language change queued",
         .control = admittingControl(),
         .outbox = {{Uuid::random(), CompanionCommand::SetLanguage{QStringLiteral("en"), 5}}},
         .locallyEnabled = true,
         .automatic = true,
         .approved = true},
        {.name = "switched off here",
         .control = admittingControl(),
         .outbox = {},
         .locallyEnabled = false,
         .automatic = false,
         .approved = true},
        {.name = "no approved pairing",
         .control = unapproved,
         .outbox = {},
         .locallyEnabled = true,
         .automatic = true,
         .approved = false},
        {.name = "no control",
         .control = std::nullopt,
         .outbox = {},
         .locallyEnabled = true,
         .automatic = false,
         .approved = false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every call, on or off, first empties the saved settings and keeps only the account
        // scope. The checks below confirm this, so no row can pass on values left by the row
        // before.
        coordinator.setLocallyEnabled(row.locallyEnabled);
        const ShareCompanionSettings cleared = shared.loadSettings();
        EXPECT_FALSE(cleared.automaticEnabled);
        EXPECT_EQ(cleared.accountScope, scope);
        EXPECT_FALSE(cleared.selectedMacID);

        coordinator.updateSettings(row.control, row.outbox, true);
        const ShareCompanionSettings settings = shared.loadSettings();
        EXPECT_EQ(settings.automaticEnabled, row.automatic);
        EXPECT_EQ(settings.accountScope, scope);
        // The selected Mac is written only with an approved pairing, although the unapproved
        // control still names one.
        EXPECT_EQ(settings.selectedMacID, row.approved ? std::optional(macA) : std::nullopt);
        EXPECT_EQ(settings.pairingApproved, row.approved);
        // The revision is copied even when the pairing is not approved or the local switch is off;
        // it is missing only without a control.
        EXPECT_EQ(settings.controlRevision, row.control ? std::optional<qint64>(5) : std::nullopt);
        EXPECT_TRUE(settings.selectedMacSupportsIntake);
    }
}

// Held settings: an update of the control revision alone waits for the outermost release, which
// saves the latest; any other change, and saving at once (a local switch), drops what is held.
TEST_F(CompanionIntakeCoordinatorTest, HeldSettingsAreSavedOnceAtTheRelease)
{
    // Equal to the first control except for the revision, 9 against 5, which is the one kind of
    // change that may be held back.
    CompanionControl later = admittingControl();
    later.revision = 9;
    struct Row {
        const char* name;
        std::function<void()> whileHeld;
        bool save;
        std::optional<qint64> heldRevision;  // what the file holds before the outermost release
        std::optional<qint64> revision;      // and after it
        bool automatic;
    };
    // In the first row the file stays at 5 until the last release and then holds 9; released
    // without saving it stays at 5. The third row also changes the last argument, so 9 is written
    // while still held. Switching off empties the file, and the held 9 must not come back at the
    // release.
    const Row rows[] = {
        {"a new revision", [&] { coordinator.updateSettings(later, {}, true); }, true, 5, 9, true},
        {"a release without saving", [&] { coordinator.updateSettings(later, {}, true); }, false, 5, 5, true},
        {"a change beyond the revision", [&] { coordinator.updateSettings(later, {}, false); }, true, 9, 9, true},
        {"switched off after a new revision",
         [&] {
             coordinator.updateSettings(later, {}, true);
             coordinator.setLocallyEnabled(false);
         },
         true, std::nullopt, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts every row back to the same start: switched on, nothing held, revision 5 in the
        // file.
        coordinator.setLocallyEnabled(true);
        coordinator.updateSettings(admittingControl(), {}, true);
        // Held twice to show that holds are counted. The first release must write nothing, and
        // only the second one decides by its argument whether the waiting settings are saved.
        coordinator.holdSettings();
        coordinator.holdSettings();
        row.whileHeld();
        coordinator.releaseSettings();
        EXPECT_EQ(shared.loadSettings().controlRevision, row.heldRevision);
        coordinator.releaseSettings(row.save);
        const ShareCompanionSettings settings = shared.loadSettings();
        EXPECT_EQ(settings.controlRevision, row.revision);
        EXPECT_EQ(settings.automaticEnabled, row.automatic);
        // Not held any more: the next update saves at once.
        coordinator.setLocallyEnabled(true);
        // The call before has emptied the file, so the 9 read next can come only from this update,
        // also in rows that ended with 9 already.
        coordinator.updateSettings(later, {}, true);
        EXPECT_EQ(shared.loadSettings().controlRevision, std::optional<qint64>(9));
    }
}

TEST_F(CompanionIntakeCoordinatorTest, AnInvalidatedCoordinatorWritesNoSettingsAndStopsItsPasses)
{
    coordinator.updateSettings(admittingControl(), {}, true);
    // Goes further than the local switch: the file returns to its defaults, and even the account
    // scope is gone.
    coordinator.invalidate();
    EXPECT_EQ(shared.loadSettings(), ShareCompanionSettings{});
    // An update that arrives late must not fill the file again for an account that is no longer
    // valid.
    coordinator.updateSettings(admittingControl(), {}, true);
    EXPECT_EQ(shared.loadSettings(), ShareCompanionSettings{});

    // Takes any callable, so that the three different passes can be compared with the same
    // expected case.
    const auto failure = [](auto body) {
        return thrownError<ShareCompanionTransportFailure>(body, &ShareCompanionTransportFailure::errorCase);
    };
    EXPECT_EQ(failure([&] { reconcile(); }), Case::accountUnavailable);
    EXPECT_EQ(failure([&] { awaitTask(coordinator.refreshCapability(macA, Date(T), {})); }), Case::accountUnavailable);
    EXPECT_EQ(failure([&] {
                  awaitTask(coordinator.settleIntake(bookmarkOne, handoffSource(), Date(T), [] { return true; }, {}));
              }),
              Case::accountUnavailable);
    // The passes stop before they ask the share for its scope, so an invalidated coordinator
    // causes no traffic there.
    EXPECT_EQ(share->scopeQueries, 0);
}

TEST_F(CompanionIntakeCoordinatorTest, TheCapabilityIsPublishedUntilTheFeedHoldsItsVersion)
{
    struct Row {
        const char* name;
        std::vector<ShareCompanionCapability> cached;
        bool publishes;
    };
    // Only an entry with both the same Mac and version 1 stops the publishing. Version 2 of the
    // same Mac does not, so the version is compared for equality and not as a minimum.
    const std::vector<Row> rows{
        {"none cached", {}, true},
        {"another Mac's", {{macB, 1, Date(T - 10)}}, true},
        {"this Mac's of version 2", {{macA, 2, Date(T - 10)}}, true},
        {"this Mac's of version 1", {{macA, 1, Date(T - 10)}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the cached feed first; the page applied next then holds the only capabilities
        // this row knows.
        changes.resetForRescan();
        ShareCompanionChangePage page;
        page.capabilities = row.cached;
        changes.apply(page);
        share->published.clear();

        awaitTask(coordinator.refreshCapability(macA, Date(T), {}));
        const std::vector<ShareCompanionCapability> expected = row.publishes
            ? std::vector<ShareCompanionCapability>{{macA, 1, Date(T)}}
            : std::vector<ShareCompanionCapability>{};
        EXPECT_EQ(share->published, expected);
        // Still false right after publishing. The capability counts as published once the feed has
        // brought it back, so a publication that got lost is tried again.
        EXPECT_EQ(coordinator.hasPublishedCapability(macA), !row.publishes);
        // Publishing leaves the cached list as it was; only pages of the feed change it.
        EXPECT_EQ(changes.snapshot().capabilities, row.cached);
    }
    EXPECT_FALSE(coordinator.hasPublishedCapability(std::nullopt));
    // A lone bracket is not valid JSON. A cache that cannot be read answers false here and raises
    // no error.
    FileSystem::writeAtomically(changes.fileURL(), "[");
    EXPECT_FALSE(coordinator.hasPublishedCapability(macA));
}

}  // namespace
}  // namespace pellora::test
