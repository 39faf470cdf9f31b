/*
 * Covers the JSON form, equality and stored-record rules of a CompanionHead, along with the two
 * optional marks it can carry, an intake reservation and an intake resolution. The two helpers
 * build marks that fit currentHead, so a test attaches one and then spoils a field. Decoding and
 * isValidStoredRecord are separate steps: the first rejects malformed JSON, the second rejects
 * well-formed values that contradict each other or are out of range.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

namespace pellora {
namespace {

using namespace test;

// Valid when attached to currentHead: the intake is requestA, the head's current request, the
// digest has 64 characters, and a fetching status goes with no failure.
CompanionIntakeReservation reservation()
{
    return {requestA,    attemptA, 2, Date(731290000), QString(64, u'd'), CompanionIntakeReservation::Status::fetching,
            std::nullopt};
}

// Its bookmark is the head's own, which the stored-record rules require.
CompanionIntakeResolution resolution()
{
    return {requestA,
            requestA,
            bookmarkA,
            QStringLiteral("scope"),
            QString(64, u'd'),
            QStringLiteral("https://example.com/a"),
            fingerprintA,
            1,
            QStringLiteral("standardArticle"),
            CompanionIntakeResolution::Origin::safariCapture};
}

TEST(CompanionHeadTest, JsonForm)
{
    const CompanionHead head = currentHead();
    // cancelled and generation are written even when false or 0, whereas the unset lastResultID is
    // left out.
    EXPECT_EQ(encoded(head),
              QByteArray(R"({"bookmarkID":"0A0A0A0A-0000-4000-8000-00000000000A","cancelled":false,)"
                         R"("currentRequestID":"1B1B1B1B-0000-4000-8000-00000000001B","generation":0})"));

    JsonValue nullResult = head.toJson();
    nullResult["lastResultID"] = nullptr;
    EXPECT_FALSE(read<CompanionHead>(nullResult).lastResultID);

    JsonValue withoutCancelled = head.toJson();
    withoutCancelled.erase("cancelled");
    EXPECT_TRUE(decodingError([&] { read<CompanionHead>(withoutCancelled); }));

    CompanionHead reserved = head;
    reserved.intakeReservation = reservation();
    // A failure under a fetching status breaks the stored-record rules below, yet it must survive
    // the round trip, since decoding does not apply those rules.
    reserved.intakeReservation->failure = CompanionIntakeReservation::Failure::unavailableSource;
    EXPECT_EQ(roundTrip(reserved), reserved);
    CompanionHead resolved = head;
    resolved.intakeResolution = resolution();
    EXPECT_EQ(roundTrip(resolved), resolved);

    // This is the largest qint64, 2^63-1. A double has 53 significant bits and would round it to
    // 9223372036854775808, so the exact digits show that generation does not pass through one.
    const QByteArray largest = encoded(CompanionHead::make(bookmarkA, requestA, 9223372036854775807, macA, true));
    EXPECT_TRUE(largest.contains("\"generation\":9223372036854775807,")) << largest.constData();
    EXPECT_EQ(Json::decode<CompanionHead>(largest).generation, 9223372036854775807);
    QByteArray beyond = largest;
    // One more no longer fits, and must be reported as a decoding error, not wrapped or clamped.
    beyond.replace("9223372036854775807", "9223372036854775808");
    EXPECT_TRUE(decodingError([&] { Json::decode<CompanionHead>(beyond); }));

    JsonValue badOrigin = resolved.toJson();
    badOrigin["intakeResolution"]["origin"] = "airdrop";
    EXPECT_TRUE(decodingError([&] { read<CompanionHead>(badOrigin); }));
}

TEST(CompanionHeadTest, HeadsDifferingInReservationStatusDiffer)
{
    CompanionHead fetching = currentHead();
    fetching.intakeReservation = reservation();
    CompanionHead failed = fetching;
    failed.intakeReservation->status = CompanionIntakeReservation::Status::failed;
    EXPECT_FALSE(fetching == failed);
}

TEST(CompanionHeadTest, StoredRecordRules)
{
    struct Case {
        const char* name;
        std::function<void(CompanionHead&)> change;
        bool valid;
    };
    const std::vector<Case> cases{
        {"plain", [](auto&) {}, true},
        {"negative generation", [](auto& h) { h.generation = -1; }, false},
        {"reservation", [](auto& h) { h.intakeReservation = reservation(); }, true},
        {"both marks",
         [](auto& h) {
             // Either mark is valid alone, as the reservation and resolution rows show; a head may
             // not hold both.
             h.intakeReservation = reservation();
             h.intakeResolution = resolution();
         },
         false},
        {"reservation of another intake",
         [](auto& h) {
             h.intakeReservation = reservation();
             h.intakeReservation->intakeID = macA;
         },
         false},
        {"fetching with failure",
         [](auto& h) {
             h.intakeReservation = reservation();
             h.intakeReservation->failure = CompanionIntakeReservation::Failure::insufficientSource;
         },
         false},
        {"failed with failure",
         [](auto& h) {
             h.intakeReservation = reservation();
             h.intakeReservation->status = CompanionIntakeReservation::Status::failed;
             // The same failure is refused while fetching; it is the failed status that permits
             // it.
             h.intakeReservation->failure = CompanionIntakeReservation::Failure::insufficientSource;
         },
         true},
        {"short reservation digest",
         [](auto& h) {
             h.intakeReservation = reservation();
             // Shortens the digest from 64 characters to 63.
             h.intakeReservation->payloadDigest.chop(1);
         },
         false},
        {"resolution", [](auto& h) { h.intakeResolution = resolution(); }, true},
        {"resolution of another bookmark",
         [](auto& h) {
             h.intakeResolution = resolution();
             h.intakeResolution->bookmarkID = macA;
         },
         false},
        {"empty account scope",
         [](auto& h) {
             h.intakeResolution = resolution();
             h.intakeResolution->accountScope.clear();
         },
         false},
        {"URL identity of 4097",
         [](auto& h) {
             h.intakeResolution = resolution();
             h.intakeResolution->urlIdentity = QString(4097, u'u');
         },
         false},
        {"negative policy",
         [](auto& h) {
             h.intakeResolution = resolution();
             h.intakeResolution->policyVersion = -1;
         },
         false},
        {"profile of 65",
         [](auto& h) {
             h.intakeResolution = resolution();
             // The helper's 15-character profile passes, 65 characters do not.
             h.intakeResolution->profile = QString(65, u'p');
         },
         false},
    };
    for (const Case& testCase : cases) {
        CompanionHead head = currentHead();
        testCase.change(head);
        EXPECT_EQ(head.isValidStoredRecord(), testCase.valid) << testCase.name;
    }
}

}  // namespace
}  // namespace pellora
