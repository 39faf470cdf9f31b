/*
 * Checks the static steps that stand between raw cloud answers and the rest of the transport,
 * using hand-built results instead of a live service. Answers to saves and fetches must cover what
 * was asked for, feed pages are converted only if their records and token hold up, and batch
 * errors are reduced to the one failure that matters to the caller. Answers that do not fit the
 * request become invalidRecord, while genuine service errors keep their CloudError code.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionLiveCloudBackend.h"

#include "platform/cloud/CloudError.h"
#include "tests/fixtures/PelloraShareCore/ShareTransportFixtures.h"

namespace pellora::test {
namespace {

using Backend = ShareCompanionLiveCloudBackend;
using Case = ShareCompanionTransportFailure::Case;
using Code = CloudError::Code;

const CloudZoneID zone{QStringLiteral("Z"), CloudZoneID::defaultOwnerName()};
const CloudZoneID other{QStringLiteral("Y"), CloudZoneID::defaultOwnerName()};

CloudRecordID idOf(const char* name)
{
    return {QString::fromLatin1(name), zone};
}

TEST(ShareCompanionLiveCloudBackend, AnswersMustHoldWhatWasAskedFor)
{
    // Passes by not throwing; an exception here would fail the test.
    Backend::checkSavedZone(zone, zone);
    EXPECT_EQ(shareFailureOf([&] { Backend::checkSavedZone(zone, other); }), shareFailure(Case::invalidRecord));

    const CloudRecordResult found{idOf("a"), CloudRecord(QStringLiteral("T"), idOf("a"))};
    // An unknownItem error still counts as an answer for "b", so the fetch below returns two
    // results. Asking for "c" fails although two results came back for two ids: ids are matched,
    // not counted.
    const CloudRecordResult missing{idOf("b"), CloudError(Code::unknownItem)};
    EXPECT_EQ(Backend::fetchedRecords({idOf("a"), idOf("b")}, {found, missing}).size(), 2u);
    EXPECT_EQ(shareFailureOf([&] {
                  Backend::fetchedRecords({idOf("a"), idOf("c")}, {found, missing});
              }),
              shareFailure(Case::invalidRecord));

    CloudModifyResult written;
    written.savedRecords = {CloudRecord(QStringLiteral("T"), idOf("a"))};
    EXPECT_EQ(Backend::savedRecords({idOf("a")}, written).size(), 1u);
    // Only "a" was written, so the missing "b" must surface as a failure and not as a shorter
    // list.
    EXPECT_EQ(shareFailureOf([&] {
                  Backend::savedRecords({idOf("a"), idOf("b")}, written);
              }),
              shareFailure(Case::invalidRecord));
}

TEST(ShareCompanionLiveCloudBackend, AFeedPageFailsWithItsFirstFailedRecord)
{
    CloudZoneChanges changes;
    changes.token = CloudServerChangeToken(zone, QUuid::createUuid(), 4);
    changes.changedRecords = {{idOf("a"), CloudRecord(QStringLiteral("T"), idOf("a"))}};
    changes.deletedRecordIDs = {idOf("gone")};
    changes.moreComing = true;
    const ShareCompanionCloudChanges page = Backend::changesPage(zone, changes);
    EXPECT_EQ(page.records.size(), 1u);
    EXPECT_EQ(page.deletedKeys, QStringList{QStringLiteral("gone")});
    // The page carries the token in its encoded form, which is what a caller hands back to
    // continue the feed.
    EXPECT_EQ(page.token, changes.token.encoded());
    EXPECT_TRUE(page.moreComing);

    // Two failures in a row show that the first in page order is reported: quotaExceeded, not
    // zoneBusy.
    changes.changedRecords.push_back({idOf("b"), CloudError(Code::quotaExceeded)});
    changes.changedRecords.push_back({idOf("c"), CloudError(Code::zoneBusy)});
    EXPECT_EQ(thrownError<CloudError>([&] { Backend::changesPage(zone, changes); }, &CloudError::errorCase),
              Code::quotaExceeded);
    // Removes both failed entries and leaves the good "a", so the token of the other zone is the
    // only thing left to reject.
    changes.changedRecords.erase(changes.changedRecords.begin() + 1, changes.changedRecords.end());
    changes.token = CloudServerChangeToken(other, QUuid::createUuid(), 4);
    EXPECT_EQ(shareFailureOf([&] { Backend::changesPage(zone, changes); }), shareFailure(Case::invalidRecord));
}

// A changed server record means that someone else wrote under the same name, so it is reported as
// identityConflict even when, as here, another record's quotaExceeded comes before it in the
// batch.
TEST(ShareCompanionLiveCloudBackend, AChangedServerRecordWinsOverEveryOtherFailure)
{
    const CloudError batch(
        Code::partialFailure, {}, std::nullopt,
        {{idOf("a"), CloudError(Code::quotaExceeded)}, {idOf("b"), CloudError(Code::serverRecordChanged)}});
    EXPECT_EQ(
        shareFailureOf([&] { std::rethrow_exception(Backend::modificationFailure(std::make_exception_ptr(batch))); }),
        shareFailure(Case::identityConflict));
    const CloudError plain(Code::partialFailure, {}, std::nullopt, {{idOf("a"), CloudError(Code::quotaExceeded)}});
    // With no changed record in the batch the error passes through as the same partialFailure.
    // rethrow_exception always throws, and an exception of another type would leave this block and
    // fail the test.
    try {
        std::rethrow_exception(Backend::modificationFailure(std::make_exception_ptr(plain)));
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCase(), Code::partialFailure);
    }
}

}  // namespace
}  // namespace pellora::test
