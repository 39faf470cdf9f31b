#include "tests/fixtures/PelloraKit/CompanionCloudFixture.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "platform/foundation/Uuid.h"

#include <QTimer>

namespace pellora {
namespace {

using namespace test;
using Kind = CompanionTransportFailure::Case;
using Code = CloudError::Code;
using Records = CompanionTransport::Records;
namespace Codec = CompanionCloudCodec;

// Pairs each record with no tag, which claims that its key is not stored yet: saving such a record
// over an existing one is a conflict. The list is taken by value, so moving out of it leaves a
// caller's named list intact.
Records fresh(std::vector<CompanionRecord> records)
{
    Records versioned;
    for (CompanionRecord& record : records)
        versioned.emplace_back(std::move(record), std::nullopt);
    return versioned;
}

// Keeps the order of the records, so a comparison also checks order. Tests of change pages sort
// the result first, because they do not rely on the order of changes.
QStringList keysOf(const Records& records)
{
    QStringList keys;
    for (const CompanionVersionedRecord& record : records)
        keys << record.value.recordKey();
    return keys;
}

class CompanionCloudTransportTest : public CompanionCloudFixture {
protected:
    void SetUp() override
    {
        // The base set-up goes first because transportFor dereferences the container, which
        // belongs to the base fixture.
        CompanionCloudFixture::SetUp();
        d = transportFor(phoneD);
        e = transportFor(phoneE);
    }

    // Lets a failure escape as an exception, so tests that expect one hand the transport's own
    // task to failureOfCall instead.
    Records save(CompanionCloudTransport& transport, Records records)
    {
        return run(transport.save(std::move(records), {}));
    }

    std::unique_ptr<CompanionCloudTransport> d;
    std::unique_ptr<CompanionCloudTransport> e;
};

TEST_F(CompanionCloudTransportTest, SavesAndFetchesRecordsInKeyOrder)
{
    const Records saved = save(*d, fresh({phoneControl(phoneD), jobOf(phoneD), currentHead()}));
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(keysOf(saved), (QStringList{QStringLiteral("control"), jobKey(requestA), keyOf(currentHead())}));
    for (const auto& record : saved)
        EXPECT_TRUE(record.tag());
    EXPECT_TRUE(d->zoneReady());
    // The stored name is the phone's prefix followed by the record key. That prefix keeps two
    // phones' "control" records apart in the one zone they share.
    EXPECT_TRUE(rawRecord(QStringLiteral("client-") + Uuid::text(phoneD) + QStringLiteral("/control")));

    // The answer follows the order of the keys asked for, and a key with no record is left out:
    // head, requestR, control gives head, control.
    const Records fetched = run(d->fetch({keyOf(currentHead()), jobKey(requestR), QStringLiteral("control")}, {}));
    EXPECT_EQ(keysOf(fetched), (QStringList{keyOf(currentHead()), QStringLiteral("control")}));
    EXPECT_EQ(fetched[0], saved[2]);
    // Another phone's transport does not see D's records under its own names.
    EXPECT_TRUE(run(e->fetch({QStringLiteral("control"), jobKey(requestA)}, {})).empty());
}

TEST_F(CompanionCloudTransportTest, ARecordReadBackSavesOverTheServerCopyAndAStaleTagConflicts)
{
    const Records first = save(*d, fresh({phoneControl(phoneD)}));
    // This copy keeps the tag of the first save. It is current for the next save and stale after
    // it, so sending the same copy twice succeeds once and then conflicts.
    CompanionVersionedRecord changed = first[0];
    changed.value.as<CompanionControl>()->revision = 1;
    const Records second = save(*d, {changed});
    EXPECT_EQ(run(d->fetch({QStringLiteral("control")}, {})).at(0), second[0]);

    EXPECT_EQ(failureOfCall(d->save({changed}, {})), failureOf(Kind::conflict));
    // Having no tag does not force the write: with a control already stored, it conflicts just as
    // the stale tag does.
    EXPECT_EQ(failureOfCall(d->save(fresh({phoneControl(phoneD)}), {})), failureOf(Kind::conflict));
    EXPECT_EQ(run(d->fetch({QStringLiteral("control")}, {})).at(0).value.as<CompanionControl>()->revision, 1);
}

TEST_F(CompanionCloudTransportTest, PagesHoldOnlyTheirPhonesRecordsAndTheSharedStatuses)
{
    save(*d, fresh({jobOf(phoneD), currentHead()}));
    save(*e, fresh({jobOf(phoneE, requestR, bookmarkR), statusOf()}));
    const auto listing = transportFor(std::nullopt);
    // Saved without a phone, this control gets no phone's name, so it shows up in the listing
    // transport's page and in neither phone's.
    save(*listing, fresh({controlSelecting()}));

    const CompanionTransportPage pageD = run(d->fetchChanges(std::nullopt, {}));
    QStringList keysD = keysOf(pageD.records());
    keysD.sort();
    // The status was saved through the other phone's transport and still appears here, while that
    // phone's job and the control saved without a phone do not.
    EXPECT_EQ(keysD, (QStringList{keyOf(currentHead()), jobKey(requestA), keyOf(statusOf())}));
    EXPECT_FALSE(pageD.moreComing());
    ASSERT_TRUE(pageD.token());
    // Nothing was written after the first page, so going on from its token yields no records.
    EXPECT_TRUE(run(d->fetchChanges(pageD.token(), {})).records().empty());

    QStringList keysE = keysOf(run(e->fetchChanges(std::nullopt, {})).records());
    keysE.sort();
    EXPECT_EQ(keysE, (QStringList{jobKey(requestR), keyOf(statusOf())}));
    QStringList keysListing = keysOf(run(listing->fetchChanges(std::nullopt, {})).records());
    keysListing.sort();
    EXPECT_EQ(keysListing, (QStringList{QStringLiteral("control"), keyOf(statusOf())}));
}

TEST_F(CompanionCloudTransportTest, DeletionsReachOnlyTheirPhoneUnderTheirKey)
{
    save(*d, fresh({jobOf(phoneD, requestR)}));
    // Both tokens are taken after the save, so the deletion is the one change left for the next
    // page of either transport.
    const std::optional<QByteArray> tokenD = run(d->fetchChanges(std::nullopt, {})).token();
    const std::optional<QByteArray> tokenE = run(e->fetchChanges(std::nullopt, {})).token();
    // Deletes by the full stored name, past the transport. The page must then give the bare job
    // key, with the phone's prefix removed.
    wait(db().modifyRecords(
        {}, {companionID(QStringLiteral("client-") + Uuid::text(phoneD) + QStringLiteral("/") + jobKey(requestR))},
        CloudSavePolicy::ifServerRecordUnchanged, {}));

    EXPECT_EQ(run(d->fetchChanges(tokenD, {})).deletedKeys(), QStringList{jobKey(requestR)});
    EXPECT_TRUE(run(e->fetchChanges(tokenE, {})).deletedKeys().isEmpty());
}

TEST_F(CompanionCloudTransportTest, ChangePagesHoldAtMost100Records)
{
    Records batch;
    // Random ids keep the keys distinct, since a save refuses two records with one key.
    for (int i = 0; i < 100; ++i)
        batch.emplace_back(jobOf(phoneD, Uuid::random()), std::nullopt);
    save(*d, batch);
    // The head makes 101 records and needs a save of its own, as one save takes at most 100.
    // Written last, it is what the second page holds: 100 records, then 1.
    save(*d, fresh({currentHead()}));
    const CompanionTransportPage first = run(d->fetchChanges(std::nullopt, {}));
    EXPECT_EQ(first.records().size(), 100u);
    EXPECT_TRUE(first.moreComing());
    const CompanionTransportPage second = run(d->fetchChanges(first.token(), {}));
    EXPECT_EQ(keysOf(second.records()), QStringList{keyOf(currentHead())});
    EXPECT_FALSE(second.moreComing());
}

TEST_F(CompanionCloudTransportTest, ARefusedRecordFailsTheWholeCall)
{
    save(*d, fresh({jobOf(phoneD)}));
    CompanionJob other = jobOf(phoneD, requestR);
    // A payload under a name that is not its own.
    plant(CloudRecord::stored(
        Codec::recordType(), companionID(Codec::recordName(jobKey(requestB), phoneD)), {},
        {{QStringLiteral("version"), qint64(1)}, {QStringLiteral("payload"), Codec::encodePayload(other)}}));
    // The good job is in the zone as well, but one refused record costs the whole page. No partial
    // result comes back.
    EXPECT_EQ(failureOfCall(d->fetchChanges(std::nullopt, {})), failureOf(Kind::invalidRecord));
    EXPECT_EQ(failureOfCall(d->fetch({jobKey(requestA), jobKey(requestB)}, {})), failureOf(Kind::invalidRecord));
    // The refusal belongs to calls that read the bad record. Asking for the good key alone still
    // works.
    EXPECT_EQ(run(d->fetch({jobKey(requestA)}, {})).size(), 1u);
}

// The answer's records are read while the account is checked again: when the account also
// switched after the read, a record the codec refuses still names the call's failure.
TEST_F(CompanionCloudTransportTest, ARefusedRecordOutranksAnAccountSwitchedAfterTheRead)
{
    save(*d, fresh({jobOf(phoneD)}));
    plant(CloudRecord::stored(Codec::recordType(), companionID(Codec::recordName(jobKey(requestB), phoneD)), {},
                              {{QStringLiteral("version"), qint64(1)},
                               {QStringLiteral("payload"), Codec::encodePayload(jobOf(phoneD, requestR))}}));
    // The operation in read is the one whose start arms the account switch, so it has to match the
    // read that call makes.
    struct Case {
        const char* name;
        CloudOperation read;
        std::function<std::optional<CompanionTransportFailure>()> call;
        Kind expected;
    };
    const std::vector<Case> cases{
        {"a page with a refused record", CloudOperation::fetchZoneChanges,
         [&] { return failureOfCall(d->fetchChanges(std::nullopt, {})); }, Kind::invalidRecord},
        {"a fetch with a refused record", CloudOperation::fetchRecords,
         [&] {
             // One key is readable and the other is refused, so the failure comes from the second
             // record's content and not from a missing record.
             return failureOfCall(d->fetch({jobKey(requestA), jobKey(requestB)}, {}));
         },
         Kind::invalidRecord},
        {"a fetch of readable records", CloudOperation::fetchRecords,
         [&] { return failureOfCall(d->fetch({jobKey(requestA)}, {})); }, Kind::accountUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two hooks are nested to hit the right account check. The outer one runs when the read
        // starts, after the opening check has passed, and only then arms the inner one, which
        // switches the account at the closing check. Arming accountStatus directly would trip the
        // opening check, and no record would be read.
        container->faults().beforeNextCall(c.read, [this]() -> QCoro::Task<void> {
            container->faults().beforeNextCall(CloudOperation::accountStatus, [this]() -> QCoro::Task<void> {
                signIn(QStringLiteral("_userB"));
                co_return;
            });
            co_return;
        });
        EXPECT_EQ(c.call(), failureOf(c.expected));
        // Signs the first account in again, or the next case would fail at its opening check.
        signIn(scope());
    }
}

TEST_F(CompanionCloudTransportTest, RefusedInputMakesNoRequest)
{
    Records tooMany;
    // One more than the 100 records a save accepts.
    for (int i = 0; i < 101; ++i)
        tooMany.emplace_back(jobOf(phoneD, Uuid::random()), std::nullopt);
    // A job's key comes from its request and not from its phone, so this job collides with phone
    // D's job for the same request.
    CompanionJob phoneless = jobOf(std::nullopt);
    CompanionControl invalidControl = phoneControl(phoneD);
    invalidControl.ownerGeneration = -1;
    CompanionHead invalidHead = currentHead();
    invalidHead.generation = -1;
    CompanionJob invalidJob = jobOf(phoneD);
    // Expiry equal to creation leaves the job no lifetime.
    invalidJob.expiresAt = invalidJob.createdAt;
    CompanionResult invalidResult = resultOf(phoneD);
    invalidResult.modelRevision.clear();
    CompanionStatus invalidStatus = statusOf();
    invalidStatus.stateRaw = QString(65, u'x');
    struct Case {
        const char* name;
        Records records;
        CloudOperation untouched;  // counts and keys are checked before any call, records before the write
    };
    // Where a valid head comes first, it would be stored if records were written one by one as
    // they passed. The empty page after the loop shows that a bad record keeps the whole batch
    // out.
    const Case cases[] = {
        {"no records", {}, CloudOperation::any},
        {"101 records", tooMany, CloudOperation::any},
        {"two records of one key", fresh({jobOf(phoneD), phoneless}), CloudOperation::any},
        {"an invalid control", fresh({currentHead(), invalidControl}), CloudOperation::modifyRecords},
        {"an invalid head", fresh({invalidHead}), CloudOperation::modifyRecords},
        {"an invalid job", fresh({invalidJob}), CloudOperation::modifyRecords},
        {"an invalid result", fresh({invalidResult}), CloudOperation::modifyRecords},
        {"an invalid status", fresh({invalidStatus}), CloudOperation::modifyRecords},
        {"another phone's job", fresh({currentHead(), jobOf(phoneE)}), CloudOperation::modifyRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Arming modifyRecords alone lets account and zone calls through, while any also catches
        // those.
        armNoCall(c.untouched);
        EXPECT_EQ(failureOfCall(d->save(c.records, {})), failureOf(Kind::invalidRecord));
        // This also clears the faults. A hook that never fired would otherwise stay armed for the
        // next case.
        EXPECT_TRUE(noCallReached());
    }
    EXPECT_TRUE(run(d->fetchChanges(std::nullopt, {})).records().empty());

    // A new transport is needed because d has already made calls that can have readied its zone. A
    // fetch of no keys returns before the account or the zone is touched.
    const auto untouched = transportFor(phoneD);
    armNoCall();
    EXPECT_TRUE(run(untouched->fetch({}, {})).empty());
    EXPECT_TRUE(noCallReached());
    EXPECT_FALSE(untouched->zoneReady());
}

TEST_F(CompanionCloudTransportTest, ServiceErrorsBecomeTransportFailures)
{
    save(*d, fresh({jobOf(phoneD), currentHead()}));
    // Read back for their current tags, so the saves below fail through the armed faults and not
    // through a real conflict.
    const Records stored = run(d->fetch({jobKey(requestA), keyOf(currentHead())}, {}));
    const CloudRecordID jobID = companionID(Codec::recordName(jobKey(requestA), phoneD));
    const CloudRecordID headID = companionID(Codec::recordName(keyOf(currentHead()), phoneD));
    auto& faults = container->faults();

    // Two items fail for different reasons, but the call throws one failure. Here and in the
    // conflict case below, it is the job's error that is reported; the job is also the first
    // record in the batch.
    faults.failRecord(jobID, CloudError(Code::quotaExceeded));
    faults.failRecord(headID, CloudError(Code::changeTokenExpired));
    EXPECT_EQ(failureOfCall(d->save(stored, {})), failureOf(Kind::quotaExceeded));

    // The service's delay of 3 is carried over into the failure, so a caller can wait that long.
    faults.failNextCall(CloudError(Code::zoneBusy, {}, 3));
    EXPECT_EQ(failureOfCall(d->save(stored, {})), CompanionTransportFailure::retryAfter(3));

    faults.failRecord(jobID, CloudError(Code::serverRecordChanged));
    faults.failRecord(headID, CloudError(Code::serviceUnavailable, {}, 5));
    EXPECT_EQ(failureOfCall(d->save(stored, {})), failureOf(Kind::conflict));

    // Limited to the read, so that the account check passes and the failure comes from the fetch
    // itself.
    faults.failNextCall(CloudError(Code::notAuthenticated), CloudOperation::fetchRecords);
    EXPECT_EQ(failureOfCall(d->fetch({jobKey(requestA)}, {})), failureOf(Kind::accountUnavailable));
    faults.failRecord(jobID, CloudError(Code::limitExceeded));
    EXPECT_EQ(failureOfCall(d->fetch({jobKey(requestA)}, {})), failureOf(Kind::temporarilyUnavailable));
    // A cancellation reported by the service is a temporary failure. CancellationError is what a
    // call throws when its own stop token was used.
    faults.failNextCall(CloudError(Code::operationCancelled), CloudOperation::fetchZoneChanges);
    EXPECT_EQ(failureOfCall(d->fetchChanges(std::nullopt, {})), failureOf(Kind::temporarilyUnavailable));

    // Nothing of the failed saves landed.
    EXPECT_EQ(run(d->fetch({jobKey(requestA), keyOf(currentHead())}, {})), stored);
}

TEST_F(CompanionCloudTransportTest, ALostZoneIsSavedAgainOnTheNextCall)
{
    save(*d, fresh({jobOf(phoneD)}));
    const std::optional<QByteArray> token = run(d->fetchChanges(std::nullopt, {})).token();
    // A zone error inside a batch's items says nothing about the zone itself.
    container->faults().failRecord(companionID(Codec::recordName(keyOf(currentHead()), phoneD)),
                                   CloudError(Code::zoneNotFound));
    EXPECT_EQ(failureOfCall(d->save(fresh({currentHead()}), {})), failureOf(Kind::tokenExpired));
    EXPECT_TRUE(d->zoneReady());
    // The zone goes away without the transport's knowledge, so zoneReady stays true until a call
    // fails on the missing zone.
    wait(db().deleteZone(Codec::zoneID(), {}));
    EXPECT_EQ(failureOfCall(d->fetchChanges(token, {})), failureOf(Kind::tokenExpired));
    EXPECT_FALSE(d->zoneReady());
    // With zoneReady false, the save creates the zone again before writing, and the caller has
    // nothing extra to do.
    EXPECT_EQ(save(*d, fresh({currentHead()})).size(), 1u);
    EXPECT_TRUE(d->zoneReady());
    // The old token belongs to the deleted zone and does not revive with the new one. Reading from
    // the start finds just the head, as the job went with the old zone.
    EXPECT_EQ(failureOfCall(d->fetchChanges(token, {})), failureOf(Kind::tokenExpired));
    EXPECT_EQ(run(d->fetchChanges(std::nullopt, {})).records().size(), 1u);
}

TEST_F(CompanionCloudTransportTest, AWriteThatLandsWhileReportedFailedAndAHungCall)
{
    // The fault strikes after the write is applied, so the job is stored although the call fails.
    // A caller must read back before retrying: a second save without a tag would conflict with its
    // own first write.
    container->faults().failNextCall(CloudError(Code::networkFailure), CloudOperation::modifyRecords,
                                     CloudFaultInjector::Timing::afterWrite);
    EXPECT_EQ(failureOfCall(d->save(fresh({jobOf(phoneD)}), {})), failureOf(Kind::temporarilyUnavailable));
    EXPECT_EQ(run(d->fetch({jobKey(requestA)}, {})).size(), 1u);

    // A short timeout ends the hung call quickly. It throws the same failure as the landed write
    // above but stores nothing, so the failure alone does not tell the two apart.
    container->setDefaultTimeout(std::chrono::milliseconds(30));
    container->faults().neverAnswerNextCall(CloudOperation::modifyRecords);
    EXPECT_EQ(failureOfCall(d->save(fresh({currentHead()}), {})), failureOf(Kind::temporarilyUnavailable));
    EXPECT_TRUE(run(d->fetch({keyOf(currentHead())}, {})).empty());
}

TEST_F(CompanionCloudTransportTest, AStoppedCallEndsWithCancellation)
{
    container->faults().neverAnswerNextCall(CloudOperation::fetchZoneChanges);
    std::stop_source stop;
    // The timer fires while run waits for the hung call, so the stop arrives in the middle of the
    // request.
    QTimer::singleShot(10, [&] { stop.request_stop(); });
    EXPECT_THROW(run(d->fetchChanges(std::nullopt, stop.get_token())), CancellationError);

    std::stop_source stopped;
    stopped.request_stop();
    // Armed for any operation: a token stopped beforehand must prevent even the account check.
    armNoCall();
    EXPECT_THROW(run(d->save(fresh({jobOf(phoneD)}), stopped.get_token())), CancellationError);
    EXPECT_THROW(run(d->accountScope(stopped.get_token())), CancellationError);
    EXPECT_TRUE(noCallReached());
}

TEST_F(CompanionCloudTransportTest, EveryCallProvesTheAccountBeforeAndAfter)
{
    EXPECT_EQ(run(d->accountScope({})), scope());
    EXPECT_EQ(run(CompanionCloudTransport::currentAccountScope(*container, {})), scope());

    // The account switches right after the write: it landed, and the call still fails.
    container->faults().beforeNextCall(CloudOperation::modifyRecords, [this]() -> QCoro::Task<void> {
        container->faults().beforeNextCall(CloudOperation::accountStatus, [this]() -> QCoro::Task<void> {
            signIn(QStringLiteral("_userB"));
            co_return;
        });
        co_return;
    });
    EXPECT_EQ(failureOfCall(d->save(fresh({jobOf(phoneD)}), {})), failureOf(Kind::accountUnavailable));
    // The other account is still signed in, so this call already fails at its opening check.
    EXPECT_EQ(failureOfCall(d->fetch({jobKey(requestA)}, {})), failureOf(Kind::accountUnavailable));
    // The static call compares with no expected scope and simply gives the account that is signed
    // in now.
    EXPECT_EQ(run(CompanionCloudTransport::currentAccountScope(*container, {})), QStringLiteral("_userB"));
    signIn(scope());
    // Back in the first account, the job is there, which proves that the write landed although its
    // save failed.
    EXPECT_EQ(run(d->fetch({jobKey(requestA)}, {})).size(), 1u);

    setStatus(CloudAccountStatus::noAccount);
    EXPECT_EQ(failureOfCall(d->accountScope({})), failureOf(Kind::accountUnavailable));
    EXPECT_EQ(failureOfCall(CompanionCloudTransport::currentAccountScope(*container, {})),
              failureOf(Kind::accountUnavailable));
    setStatus(CloudAccountStatus::restricted);
    EXPECT_EQ(failureOfCall(d->fetchChanges(std::nullopt, {})), failureOf(Kind::accountUnavailable));
}

TEST_F(CompanionCloudTransportTest, AGuardedSaveChecksJustBeforeItWrites)
{
    int checks = 0;
    // The guard is a temporary that lives to the end of this full expression. That is long enough
    // because run finishes the task within it.
    const Records saved = run(d->save(fresh({jobOf(phoneD)}),
                                      [&]() -> QCoro::Task<void> {
                                          ++checks;
                                          co_return;
                                      },
                                      {}));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(saved.size(), 1u);

    // The unreachable co_return makes this lambda a coroutine. Without it the exception would be
    // thrown when the guard is called, not when its task is awaited.
    const auto refusing = [&]() -> QCoro::Task<void> {
        ++checks;
        throw CompanionPairingFailure(CompanionPairingFailure::Case::expiredOrUsed);
        co_return;
    };
    // EXPECT_THROW checks the type alone, so the inner catch checks the case and rethrows. The
    // guard's exception reaches the caller as it is, not turned into a CompanionTransportFailure.
    EXPECT_THROW(
        {
            try {
                run(d->save(fresh({currentHead()}), refusing, {}));
            } catch (const CompanionPairingFailure& failure) {
                EXPECT_EQ(failure.errorCase(), CompanionPairingFailure::Case::expiredOrUsed);
                throw;
            }
        },
        CompanionPairingFailure);
    EXPECT_EQ(checks, 2);
    // The guard threw before the write, so the head was never stored.
    EXPECT_TRUE(run(d->fetch({keyOf(currentHead())}, {})).empty());
    // A record the codec refuses is refused before the check runs.
    EXPECT_EQ(failureOfCall(d->save(fresh({jobOf(phoneE)}), refusing, {})), failureOf(Kind::invalidRecord));
    EXPECT_EQ(checks, 2);
}

// Unreadable token bytes give the same failure as an outdated token, so a caller recovers in one
// way: by fetching again from std::nullopt.
TEST_F(CompanionCloudTransportTest, StoredTokenBytesThatAreNoTokenHaveExpired)
{
    EXPECT_EQ(failureOfCall(d->fetchChanges(QByteArray("garbage"), {})), failureOf(Kind::tokenExpired));
    EXPECT_EQ(failureOfCall(d->fetchChanges(CloudServerChangeToken::emptyArchive(), {})),
              failureOf(Kind::tokenExpired));
    EXPECT_EQ(failureOfCall(d->fetchChanges(QByteArray(), {})), failureOf(Kind::tokenExpired));
}

TEST_F(CompanionCloudTransportTest, RegisteredClientsAreThePhonesWhoseControlSelectsThisMac)
{
    const QUuid phoneF = uuid("F0F0F0F0-0000-4000-8000-0000000000F0");
    const QUuid phoneC = uuid("C0C0C0C0-0000-4000-8000-0000000000C0");
    // Phone E is saved before D, yet the list below has D first, so its order is not the order of
    // saving.
    save(*e, fresh({phoneControl(phoneE)}));
    save(*d, fresh({phoneControl(phoneD), jobOf(phoneD)}));
    save(*transportFor(phoneF), fresh({phoneControl(phoneF, macB)}));
    CompanionControl unapproved = phoneControl(phoneC);
    // Changing the approval's owner generation is enough to keep this phone off the list, although
    // its control is stored.
    unapproved.pairingApproval->ownerGeneration = 2;
    save(*transportFor(phoneC), fresh({unapproved}));
    // A control that names another phone than the one whose name it carries.
    const QUuid phoneG = uuid("60606060-0000-4000-8000-000000000060");
    plant(CloudRecord::stored(Codec::recordType(), companionID(Codec::recordName(QStringLiteral("control"), phoneG)),
                              {},
                              {{QStringLiteral("version"), qint64(1)},
                               {QStringLiteral("payload"), Codec::encodePayload(phoneControl(phoneD))}}));

    const auto listing = transportFor(std::nullopt);
    // Of the five phone controls stored, D and E remain: F selects the other Mac, C lacks a
    // matching approval, and the one under G's name carries D's control. Unlike in a change page,
    // that mismatched record is passed over and does not fail the call.
    const std::vector<CompanionRegisteredClient> clients = run(listing->registeredClients(macA, {}));
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].id, phoneD);
    EXPECT_EQ(clients[0].control, phoneControl(phoneD));
    EXPECT_EQ(clients[1].id, phoneE);
    EXPECT_EQ(run(listing->registeredClients(macB, {})).at(0).id, phoneF);

    wait(db().modifyRecords({}, {companionID(Codec::recordName(QStringLiteral("control"), phoneE))},
                            CloudSavePolicy::ifServerRecordUnchanged, {}));
    // The list follows what is stored now: once E's control is deleted, D alone is left.
    EXPECT_EQ(run(listing->registeredClients(macA, {})).size(), 1u);
}

TEST_F(CompanionCloudTransportTest, RegisteredClientsPassServiceErrorsUnconverted)
{
    const auto listing = transportFor(std::nullopt);
    // The zone is created first, so that a missing zone cannot be the error this test sees.
    run(listing->ensureZone({}));
    container->faults().failNextCall(CloudError(Code::zoneBusy, {}, 3), CloudOperation::fetchZoneChanges);
    // A save turns this same error into retryAfter(3), whereas registeredClients throws the
    // CloudError itself, so its callers must handle that type.
    EXPECT_EQ(cloudErrorOf(listing->registeredClients(macA, {})).errorCase(), Code::zoneBusy);
}

}  // namespace
}  // namespace pellora
