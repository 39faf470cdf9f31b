/*
 * Exercises the client that carries share intakes through a cloud record zone: how service errors
 * become transport failures, how calls read and write records, and when a call is refused before
 * it reaches the service. The error mapping is checked with a table of errors; the other tests use
 * the fixture's container, with a clock they can set, injected faults and call counters. An intake
 * is stored in a record named by its id, a retirement turns that record into a tombstone beside a
 * terminal record, and the feed returns what changed after a token. Outcomes are checked through
 * the client's answers and, where it matters, in the stored records.
 */
#include "ShareCompanionCloudFixture.h"

#include "PelloraShareCore/CloudSync/CloudSyncAccess.h"
#include "PelloraShareCore/Identity/ShareCompanionIntakeError.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionLiveCloudBackend.h"

#include <cmath>
#include <limits>

namespace pellora::test {
namespace {

using Case = ShareCompanionTransportFailure::Case;
using Code = CloudError::Code;
using Reason = ShareCompanionTerminal::Reason;

// What transportFailure makes of `error`: a failure, or absent for a cancellation.
std::optional<ShareCompanionTransportFailure> mapped(std::exception_ptr error, bool* cancelled = nullptr)
{
    try {
        // transportFailure() returns the exception instead of throwing it, so it is rethrown here
        // to learn its type. A type other than the two caught below escapes and fails the test.
        std::rethrow_exception(ShareCompanionCloudClient::transportFailure(error));
    } catch (const ShareCompanionTransportFailure& failure) {
        return failure;
    } catch (const CancellationError&) {
        // The flag is only ever set, never cleared, so a caller that uses it twice has to reset it
        // in between.
        if (cancelled)
            *cancelled = true;
    }
    return std::nullopt;
}

// Builds the error of a batch in which single records failed, naming the records 0, 1 and so on.
// `retryAfter` belongs to the outer error and is separate from what the items carry.
CloudError withItems(std::vector<CloudError> items, std::optional<double> retryAfter = std::nullopt)
{
    std::vector<CloudItemError> errors;
    int n = 0;
    for (CloudError& item : items)
        errors.push_back({CloudRecordID{QString::number(n++), {}}, std::move(item)});
    return CloudError(Code::partialFailure, {}, retryAfter, std::move(errors));
}

TEST(ShareCompanionCloudClientMapping, ServiceErrorsByCodeAndItems)
{
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        const char* name;
        CloudError error;
        ShareCompanionTransportFailure expected;
    };
    const auto failure = [](Case value) { return ShareCompanionTransportFailure(value); };
    // A code with a fixed case keeps that case even with a retry-after. For other codes a finite
    // retry-after is passed on, with a negative one raised to 0, while an infinite, NaN or absent
    // one gives temporarilyUnavailable. A partial failure is judged by its items first.
    const std::vector<Row> rows{
        {"9", CloudError(Code::notAuthenticated), failure(Case::accountUnavailable)},
        {"10", CloudError(Code::permissionFailure), failure(Case::accountUnavailable)},
        {"36", CloudError(Code::accountTemporarilyUnavailable), failure(Case::accountUnavailable)},
        {"12", CloudError(Code::invalidArguments), failure(Case::invalidRecord)},
        {"15", CloudError(Code::serverRejectedRequest), failure(Case::invalidRecord)},
        {"19", CloudError(Code::constraintViolation), failure(Case::invalidRecord)},
        {"14", CloudError(Code::serverRecordChanged), failure(Case::identityConflict)},
        {"21", CloudError(Code::changeTokenExpired), failure(Case::tokenExpired)},
        {"26", CloudError(Code::zoneNotFound), failure(Case::tokenExpired)},
        {"28", CloudError(Code::userDeletedZone), failure(Case::tokenExpired)},
        {"25", CloudError(Code::quotaExceeded), failure(Case::quotaExceeded)},
        {"table codes ignore retry-after", CloudError(Code::quotaExceeded, {}, 5), failure(Case::quotaExceeded)},
        {"other with retry-after", CloudError(Code::zoneBusy, {}, 3), ShareCompanionTransportFailure::retryAfter(3)},
        {"negative retry-after", CloudError(Code::serviceUnavailable, {}, -5),
         ShareCompanionTransportFailure::retryAfter(0)},
        {"infinite retry-after", CloudError(Code::serviceUnavailable, {}, infinity),
         failure(Case::temporarilyUnavailable)},
        {"NaN retry-after", CloudError(Code::serviceUnavailable, {}, std::nan("")),
         failure(Case::temporarilyUnavailable)},
        {"other without", CloudError(Code::networkFailure), failure(Case::temporarilyUnavailable)},
        {"items 14 and 25", withItems({CloudError(Code::serverRecordChanged), CloudError(Code::quotaExceeded)}),
         failure(Case::identityConflict)},
        {"items account first", withItems({CloudError(Code::quotaExceeded), CloudError(Code::notAuthenticated)}),
         failure(Case::accountUnavailable)},
        {"items token before quota", withItems({CloudError(Code::quotaExceeded), CloudError(Code::zoneNotFound)}),
         failure(Case::tokenExpired)},
        {"items retry-afters 3 and 7",
         withItems({CloudError(Code::zoneBusy, {}, 3), CloudError(Code::requestRateLimited, {}, 7)}),
         ShareCompanionTransportFailure::retryAfter(7)},
        {"items unavailable: own retry-after",
         withItems({CloudError(Code::networkFailure), CloudError(Code::batchRequestFailed)}, 4),
         ShareCompanionTransportFailure::retryAfter(4)},
        {"items unavailable: own code",
         withItems({CloudError(Code::networkFailure), CloudError(Code::batchRequestFailed)}),
         failure(Case::temporarilyUnavailable)},
    };
    // Among items the rank of the failure decides, not its position: accountUnavailable and
    // tokenExpired both win over a quota error listed before them. Of the retry-afters 3 and 7 the
    // longer is taken. When the items say no more than temporarilyUnavailable, the outer error's
    // own retry-after of 4 is used, if it has one.
    for (const Row& row : rows)
        EXPECT_EQ(mapped(std::make_exception_ptr(row.error)), row.expected) << row.name;

    bool cancelled = false;
    EXPECT_EQ(mapped(std::make_exception_ptr(CloudError(Code::operationCancelled)), &cancelled), std::nullopt);
    EXPECT_TRUE(cancelled);
    // Without the reset, the true left by the first check would satisfy the second.
    cancelled = false;
    EXPECT_EQ(mapped(std::make_exception_ptr(CancellationError()), &cancelled), std::nullopt);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(
        mapped(std::make_exception_ptr(ShareCompanionIntakeError(ShareCompanionIntakeError::Case::payloadTooLarge))),
        failure(Case::invalidRecord));
    EXPECT_EQ(mapped(std::make_exception_ptr(SampleError())), failure(Case::temporarilyUnavailable));
    // A failure that is already a transport failure keeps its case and its delay, so mapping an
    // error twice changes nothing.
    EXPECT_EQ(mapped(std::make_exception_ptr(ShareCompanionTransportFailure::retryAfter(2))),
              ShareCompanionTransportFailure::retryAfter(2));
}

using ShareCompanionCloudClientTest = ShareCompanionCloudFixture;

TEST_F(ShareCompanionCloudClientTest, ASubmissionIsWrittenOnceAndDecidedByTheZone)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    EXPECT_EQ(submit(intake), ShareCompanionSubmission::accepted());
    const std::optional<CloudRecord> stored = storedRecord(QStringLiteral("intake-") + Uuid::text(intake.id()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytesField(QStringLiteral("payload")), intake.encodedPayload());
    EXPECT_EQ(stored->stringField(QStringLiteral("digest")), intake.digest());
    // The expiry is counted from the time of sharing, 604800 seconds or seven days later, and not
    // from the time of the write.
    EXPECT_EQ(stored->dateField(QStringLiteral("expiresAt")), Date(sharedAt + 604800));
    EXPECT_EQ(stored->int64Field(QStringLiteral("schema")), 1);

    // Counting starts after the first submission, so that one's write is not in the totals below.
    const auto writes = countCalls(CloudOperation::modifyRecords);
    EXPECT_EQ(submit(intake), ShareCompanionSubmission::accepted());
    // The stored record already answers the repeated submission, so sending an intake again after
    // a lost reply is harmless.
    EXPECT_EQ(*writes, 0);

    // Another payload under the same id.
    EXPECT_EQ(shareFailureOf([&] { submit(intakeOf(intake.id(), scopeA, sharedAt, QStringLiteral("Other"))); }),
              shareFailure(Case::identityConflict));

    retire(terminalOf(intake, Reason::cancelled));
    // A retired intake is an ordinary outcome and not an exception; it hands back the terminal
    // with the reason it was retired for.
    EXPECT_EQ(submit(intake), ShareCompanionSubmission::retired(terminalOf(intake, Reason::cancelled)));
    EXPECT_EQ(*writes, 1);  // the retirement's write only
}

TEST_F(ShareCompanionCloudClientTest, AnIntakeSevenDaysOldIsRefusedBeforeAnyCall)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    const auto calls = countCalls(CloudOperation::any);
    // Exactly seven days is already too old; one second less, set further down, is still in time.
    clock.setNow(Date(sharedAt + 604800));
    EXPECT_EQ(shareFailureOf([&] { submit(intake); }), shareFailure(Case::notAuthorized));
    // The clock still stands at the limit, so this intake is too old as well; the answer
    // accountUnavailable shows that the scope is judged before the age.
    EXPECT_EQ(shareFailureOf([&] { submit(intakeOf(intakeNumber(2), QStringLiteral("_userB"))); }),
              shareFailure(Case::accountUnavailable));
    EXPECT_EQ(*calls, 0);
    clock.setNow(Date(sharedAt + 604799));
    // The intake is in time again, so only the refused go-ahead explains this failure. The count
    // of 0 below shows that the question comes before the first fetch.
    EXPECT_EQ(shareFailureOf([&] { submit(intake, [] { return false; }); }), shareFailure(Case::notAuthorized));
    EXPECT_EQ(*calls, 0);
}

TEST_F(ShareCompanionCloudClientTest, AWriteThatLandsWhileReportedFailedIsAccepted)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    container->faults().failNextCall(CloudError(Code::networkFailure), CloudOperation::modifyRecords,
                                     CloudFaultInjector::Timing::afterWrite);
    // The record was saved although the call reported a network failure. The client therefore goes
    // by what the zone holds and not by the reply alone; otherwise a stored intake would be
    // reported as failed.
    EXPECT_EQ(submit(intake), ShareCompanionSubmission::accepted());

    // A failure that did not land is passed on, mapped.
    container->faults().failNextCall(CloudError(Code::zoneBusy, {}, 3), CloudOperation::modifyRecords);
    // No record was stored this time, so the failure stands, and its delay of 3 seconds is kept.
    EXPECT_EQ(shareFailureOf([&] { submit(intakeOf(intakeNumber(2))); }),
              ShareCompanionTransportFailure::retryAfter(3));
}

TEST_F(ShareCompanionCloudClientTest, TheGoAheadIsAskedAroundTheWrite)
{
    int asked = 0;
    EXPECT_EQ(submit(intakeOf(intakeNumber(1)),
                     [&] {
                         ++asked;
                         return true;
                     }),
              ShareCompanionSubmission::accepted());
    EXPECT_EQ(asked, 5);  // before and after the fetch, the write's two checks, and after the write

    // No longer due at the hand-over: nothing is written.
    int answers = 0;
    // Answers yes to questions 1 and 2, around the fetch, and no to question 3, the first of the
    // write's two checks. The intake must then be missing from the zone.
    EXPECT_EQ(shareFailureOf([&] { submit(intakeOf(intakeNumber(2)), [&] { return ++answers < 3; }); }),
              shareFailure(Case::notAuthorized));
    EXPECT_EQ(storedRecord(QStringLiteral("intake-") + Uuid::text(intakeNumber(2))), std::nullopt);
}

TEST_F(ShareCompanionCloudClientTest, RetirementsWriteTheTerminalOnceAndRetryConflicts)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    submit(intake);
    retire(terminalOf(intake));
    const QString intakeName = QStringLiteral("intake-") + Uuid::text(intake.id());
    const std::optional<CloudRecord> tombstone = storedRecord(intakeName);
    // The record keeps its name and gains the mark, but the payload and the expiry are gone:
    // nullopt here means that the field is absent.
    EXPECT_EQ(tombstone->int64Field(QStringLiteral("retired")), 1);
    EXPECT_EQ(tombstone->field(QStringLiteral("payload")), std::nullopt);
    EXPECT_EQ(tombstone->field(QStringLiteral("expiresAt")), std::nullopt);
    const std::optional<CloudRecord> terminalRecord
        = storedRecord(QStringLiteral("terminal-") + Uuid::text(intake.id()));
    EXPECT_EQ(ShareCompanionCloudClient::terminal(*terminalRecord), terminalOf(intake));

    // Again, with another reason and time: only the tombstone is written; the terminal stays.
    retire(terminalOf(intake, Reason::expired, sharedAt + 999));
    // A rewritten terminal would show the reason `expired` and the time sharedAt + 999.
    EXPECT_EQ(ShareCompanionCloudClient::terminal(*storedRecord(QStringLiteral("terminal-") + Uuid::text(intake.id()))),
              terminalOf(intake));
    ShareCompanionTerminal other = terminalOf(intake);
    other.digest = QString(64, u'0');
    // Reason and time may differ between two retirements of one intake, but the digest may not.
    EXPECT_EQ(shareFailureOf([&] { retire(other); }), shareFailure(Case::identityConflict));

    // Another writer touches the intake's record before each write: every write meets a changed record.
    const ShareCompanionIntake second = intakeOf(intakeNumber(2));
    // Puts a foreign write before each of the next `times` calls of modifyRecords. A hook serves
    // one call, so it arms itself again until the count is used up.
    const auto interfere = [&](int times) {
        auto remaining = std::make_shared<int>(times);
        auto arm = std::make_shared<std::function<void()>>();
        *arm = [this, second, remaining, arm] {
            container->faults().beforeNextCall(
                CloudOperation::modifyRecords, [this, second, remaining, arm]() -> QCoro::Task<void> {
                    // Saved with allKeys, so this write goes through whatever version is stored
                    // and leaves the client's copy out of date.
                    auto writing
                        = db().modifyRecords({ShareCompanionCloudClient::intakeRecord(second, client->activeZoneID())},
                                             {}, CloudSavePolicy::allKeys, {});
                    co_await std::move(writing);
                    // Armed again only after its own write has finished; any earlier, that write
                    // would set off the hook once more.
                    if (--*remaining > 0)
                        (*arm)();
                });
        };
        (*arm)();
        // The function captures the pointer that owns it, and that cycle keeps both alive. The
        // caller gets the pointer so that it can empty the function at the end; otherwise neither
        // would be freed.
        return arm;
    };
    auto threeTimes = interfere(3);
    EXPECT_EQ(shareFailureOf([&] { retire(terminalOf(second)); }), shareFailure(Case::identityConflict));
    // The terminal is not left behind by a retirement whose write on the intake's record was
    // refused.
    EXPECT_EQ(storedRecord(QStringLiteral("terminal-") + Uuid::text(second.id())), std::nullopt);
    // Three disturbed writes made the retirement fail, while two let it succeed, so the client
    // makes exactly three attempts. The first hook has used up its count by now and does not
    // disturb these.
    auto twice = interfere(2);
    retire(terminalOf(second));
    EXPECT_TRUE(storedRecord(QStringLiteral("terminal-") + Uuid::text(second.id())));
    *threeTimes = nullptr;
    *twice = nullptr;
}

TEST_F(ShareCompanionCloudClientTest, TheFeedPagesOnAndAnUnreadableTokenRecreatesTheZone)
{
    submit(intakeOf(intakeNumber(1)));
    const ShareCompanionChangePage first = fetch();
    ASSERT_EQ(first.intakes.size(), 1u);
    EXPECT_TRUE(first.token);
    EXPECT_FALSE(first.moreComing);
    submit(intakeOf(intakeNumber(2)));
    // The token of the first page limits this one to what was written since, which is intake 2
    // alone.
    const ShareCompanionChangePage second = fetch(first.token);
    ASSERT_EQ(second.intakes.size(), 1u);
    EXPECT_EQ(second.intakes[0].id(), intakeNumber(2));
    const ShareCompanionChangePage quiet = fetch(second.token);
    // Even a page without changes carries a token, so the caller has a position to go on from.
    EXPECT_TRUE(quiet.intakes.empty() && quiet.deletedKeys.isEmpty() && quiet.token && !quiet.moreComing);

    EXPECT_TRUE(client->zoneReady());
    EXPECT_EQ(shareFailureOf([&] { fetch(QByteArray("not a token")); }), shareFailure(Case::tokenExpired));
    // Besides failing the call, the bad token makes the client forget that its zone is ready, so
    // the next operation sets the zone up again.
    EXPECT_FALSE(client->zoneReady());
    const auto zoneSaves = countCalls(CloudOperation::saveZone);
    fetch();
    // The counter was started after the failure, so this one save belongs to the fetch just above.
    EXPECT_EQ(*zoneSaves, 1);
}

TEST_F(ShareCompanionCloudClientTest, OneBadRecordFailsThePage)
{
    // A good record beside the bad one: the page has to fail as a whole and not come back with the
    // good record alone.
    submit(intakeOf(intakeNumber(1)));
    // A lower-case UUID in the name fails the page even under a foreign schema.
    CloudRecord foreign(
        QLatin1String(ShareCompanionCloudClient::intakeRecordType),
        CloudRecordID{QStringLiteral("intake-") + Uuid::text(intakeNumber(3)).toLower(), client->activeZoneID()});
    foreign.setField(QStringLiteral("schema"), qint64(2));
    plant(foreign);
    EXPECT_EQ(shareFailureOf([&] { fetch(); }), shareFailure(Case::invalidRecord));
}

TEST_F(ShareCompanionCloudClientTest, AnotherUserEndsTheClient)
{
    EXPECT_EQ(awaitTask(client->accountScope({})), scopeA);
    // The account changes under a living client, which finds out when it next checks the user and
    // then ends its epoch.
    signIn(QStringLiteral("_userB"));
    EXPECT_EQ(shareFailureOf([&] { awaitTask(client->accountScope({})); }), shareFailure(Case::accountUnavailable));
    EXPECT_TRUE(client->accountEpoch().isInvalidated());
    signIn(scopeA);
    const auto calls = countCalls(CloudOperation::any);
    // The first user is signed in again, yet the client stays ended: an invalidated epoch does not
    // come back, and the call stops before it reaches the service.
    EXPECT_EQ(shareFailureOf([&] { fetch(); }), shareFailure(Case::accountUnavailable));
    EXPECT_EQ(*calls, 0);

    // With an empty scope no operation reaches the service at all.
    auto unscoped = ShareCompanionCloudClient::live(*container, QString(), std::nullopt, clock);
    EXPECT_EQ(shareFailureOf([&] { awaitTask(unscoped->capability(macM, {})); }),
              shareFailure(Case::accountUnavailable));
    EXPECT_EQ(*calls, 0);
}

TEST_F(ShareCompanionCloudClientTest, TheAccessGateOpensEveryOperation)
{
    int asked = 0;
    // Built by its constructor and not by live(), so that the test can supply its own access gate.
    ShareCompanionCloudClient gated(
        std::make_shared<ShareCompanionLiveCloudBackend>(*container, ShareCompanionCloudClient::zoneID(std::nullopt)),
        ShareCompanionAccountEpoch::make(), nullptr,
        [&]() -> std::shared_ptr<CloudSyncAccess> {
            // Fails on the first question only; later ones get a null access and no error.
            if (++asked == 1)
                throw CloudError(Code::notAuthenticated);
            return nullptr;
        },
        scopeA, std::nullopt, clock);
    // The opening gate's own error passes unchanged, even a service error.
    EXPECT_THROW(awaitTask(gated.capability(macM, {})), CloudError);
    // The same client works on the next call, so an error from the gate does not end it. The zone
    // holds no capability, hence nullopt.
    EXPECT_EQ(awaitTask(gated.capability(macM, {})), std::nullopt);
    EXPECT_GT(asked, 2);  // and every account check inside asks it again
}

TEST_F(ShareCompanionCloudClientTest, CapabilitiesArePublishedInPlaceAndReadBySchema)
{
    EXPECT_EQ(awaitTask(client->capability(macM, {})), std::nullopt);
    awaitTask(client->publishCapability({macM, 1, Date(5)}, {}));
    awaitTask(client->publishCapability({macM, 1, Date(6)}, {}));
    // The second publication replaced the first in the same record, so the later date is read.
    EXPECT_EQ(awaitTask(client->capability(macM, {})), (ShareCompanionCapability{macM, 1, Date(6)}));
    EXPECT_EQ(shareFailureOf([&] {
                  awaitTask(client->publishCapability({macM, -1, Date(6)}, {}));
              }),
              shareFailure(Case::invalidRecord));

    // A copy of the stored record with nothing but the schema changed, so the schema alone
    // explains the nullopt below.
    CloudRecord later = *storedRecord(QStringLiteral("capability-") + Uuid::text(macM));
    later.setField(QStringLiteral("schema"), qint64(2));
    plant(later);
    EXPECT_EQ(awaitTask(client->capability(macM, {})), std::nullopt);
    plant(CloudRecord(QStringLiteral("SomethingElse"),
                      CloudRecordID{QStringLiteral("capability-") + Uuid::text(macM), client->activeZoneID()}));
    // A foreign schema reads as absent, but a foreign record type under the capability's name is
    // an error.
    EXPECT_EQ(shareFailureOf([&] { awaitTask(client->capability(macM, {})); }), shareFailure(Case::invalidRecord));
}

TEST_F(ShareCompanionCloudClientTest, ADeviceClientTakesOnlyItsPhonesIntakes)
{
    auto device = ShareCompanionCloudClient::live(*container, scopeA, phoneP, clock);
    EXPECT_EQ(device->activeZoneID().zoneName, QStringLiteral("PelloraCompanionIntakeV2-") + Uuid::text(phoneP));
    // intakeOf() names no device, and a client made for one phone refuses such an intake even
    // though the scope matches.
    EXPECT_EQ(shareFailureOf([&] { awaitTask(device->submit(intakeOf(intakeNumber(1)), [] { return true; }, {})); }),
              shareFailure(Case::notAuthorized));
    const ShareCompanionIntake mine = deviceIntakeOf(intakeNumber(2));
    EXPECT_EQ(awaitTask(device->submit(mine, [] { return true; }, {})), ShareCompanionSubmission::accepted());
    EXPECT_EQ(awaitTask(device->fetchChanges(std::nullopt, {})).intakes.size(), 1u);

    // The zone of another device, or none, is not this client's.
    EXPECT_TRUE(fetch().intakes.empty());
    const ShareCompanionIntake theirs = deviceIntakeOf(intakeNumber(3), macM);
    // Planted straight into the device's zone, past submit() and its checks, to see what reading
    // makes of it.
    CloudRecord planted = ShareCompanionCloudClient::intakeRecord(theirs, device->activeZoneID());
    plant(planted);
    // The phone's own intake is still in the zone, but the foreign one fails the whole page.
    EXPECT_EQ(shareFailureOf([&] { awaitTask(device->fetchChanges(std::nullopt, {})); }),
              shareFailure(Case::invalidRecord));
}

TEST_F(ShareCompanionCloudClientTest, AStoppedCallEndsWithCancellation)
{
    // The fetch will never be answered, so nothing but the stop can end this submission.
    container->faults().neverAnswerNextCall(CloudOperation::fetchRecords);
    std::stop_source stop;
    auto submitting = client->submit(
        intakeOf(intakeNumber(1)), [] { return true; }, stop.get_token());
    // Setting up the zone comes before the fetch, so the stop must wait until that is done.
    ASSERT_TRUE(spinUntil([&] { return client->zoneReady(); }));
    // A ready zone does not yet mean that the fetch has begun; these turns let the submission get
    // to it, so that the stop meets a suspended call.
    spinTurns(20);
    stop.request_stop();
    EXPECT_THROW(awaitTask(std::move(submitting)), CancellationError);
}

}  // namespace
}  // namespace pellora::test
