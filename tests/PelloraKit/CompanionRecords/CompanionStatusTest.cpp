/*
 * Checks the status a Mac reports: its JSON form, the text key chosen to display its state, and
 * the rules for storing it. The state is kept as raw text, so an unfamiliar name can still be read
 * and stored and only becomes "unknown" when shown. Display depends on the status's age as well,
 * and a status that is too old or too far in the future shows as stale.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraKit/CompanionRecords/CompanionStatus.h"

namespace pellora {
namespace {

using namespace test;

TEST(CompanionStatusTest, JsonForm)
{
    // An eighth of a second is exact in binary, so the printed number is predictable. The unset
    // name and challenge do not appear in the text.
    const CompanionStatus status = CompanionStatus::make(macA, Date(731290020.125), QStringLiteral("ready"));
    EXPECT_EQ(
        encoded(status),
        QByteArray(
            R"({"lastResponseAt":731290020.125,"macID":"2C2C2C2C-0000-4000-8000-00000000002C","stateRaw":"ready"})"));
    EXPECT_EQ(roundTrip(status), status);

    JsonValue odd = status.toJson();
    // An unknown state is kept word for word, and an explicit null reads the same as an absent
    // name. A missing state, below, is an error.
    odd["stateRaw"] = "hibernating";
    odd["displayName"] = nullptr;
    const CompanionStatus oddStatus = read<CompanionStatus>(odd);
    EXPECT_EQ(oddStatus.stateRaw, QStringLiteral("hibernating"));
    EXPECT_FALSE(oddStatus.displayName);

    JsonValue withoutState = status.toJson();
    withoutState.erase("stateRaw");
    EXPECT_TRUE(decodingError([&] { read<CompanionStatus>(withoutState); }));

    CompanionStatus pairing = status;
    pairing.displayName = QStringLiteral("Studio/Mac");
    pairing.pairingChallenge = CompanionPairingChallenge::make(Date(731290020));
    // The encoder writes a slash as \/, which must read back as a plain slash.
    EXPECT_TRUE(encoded(pairing).contains("\"Studio\\/Mac\""));
    EXPECT_EQ(roundTrip(pairing), pairing);

    CompanionStatus later = status;
    // Even a millisecond makes two statuses unequal, since the response time takes part in the
    // comparison.
    later.lastResponseAt = status.lastResponseAt.addingSeconds(0.001);
    EXPECT_FALSE(later == status);
}

TEST(CompanionStatusTest, StateDisplayKey)
{
    const Date at(731290020);
    struct Case {
        double age;
        const char* state;
        const char* key;
    };
    // Age is the viewing time minus the response time. It is fresh from -60 inclusive up to but
    // not including 300. A NaN age counts as stale although "ready" is a known state. Names are
    // case-sensitive, so "Ready" is unknown, as is an empty state.
    const std::vector<Case> cases{
        {299.9, "running", "companion.macState.running"}, {300, "running", "companion.macState.stale"},
        {-60, "cooling", "companion.macState.cooling"},   {-60.1, "cooling", "companion.macState.stale"},
        {0, "Ready", "companion.macState.unknown"},       {0, "", "companion.macState.unknown"},
        {NAN, "ready", "companion.macState.stale"},       {10, "retrying", "companion.macState.retrying"},
    };
    for (const Case& c : cases) {
        const CompanionStatus status = CompanionStatus::make(macA, at, QString::fromLatin1(c.state));
        EXPECT_EQ(status.stateDisplayKey(at.addingSeconds(c.age)), QLatin1String(c.key)) << c.age << " " << c.state;
    }
}

TEST(CompanionStatusTest, StoredRecordRules)
{
    // The steps share one status, so each failing field is put right before the next is tried;
    // otherwise an earlier fault would hide the result. State text may be empty but not longer
    // than 64 characters.
    CompanionStatus status = CompanionStatus::make(macA, Date(731290020), QString(64, u's'));
    EXPECT_TRUE(status.isValidStoredRecord());
    status.stateRaw = QString(65, u's');
    EXPECT_FALSE(status.isValidStoredRecord());
    status.stateRaw.clear();
    EXPECT_TRUE(status.isValidStoredRecord());
    // This sets the name to an empty string, which differs from having no name and is refused.
    status.displayName = QString();
    EXPECT_FALSE(status.isValidStoredRecord());
    status.displayName = QString(80, u'n');
    EXPECT_TRUE(status.isValidStoredRecord());
    status.pairingChallenge = CompanionPairingChallenge::make(Date(731290020));
    // A stored status also requires its challenge to be well formed, and lower-case letters are
    // not.
    status.pairingChallenge->code = QStringLiteral("abcdefghjk");
    EXPECT_FALSE(status.isValidStoredRecord());
    // With the bad challenge gone, the infinite time is the only thing left that can fail.
    status.pairingChallenge.reset();
    status.lastResponseAt = Date(INFINITY);
    EXPECT_FALSE(status.isValidStoredRecord());
}

}  // namespace
}  // namespace pellora
