/*
 * Checks the record type that wraps the five kinds of companion payload, and the transport types
 * that carry it. A record derives its storage key from its payload, is written as an object with a
 * single case key around "_0", and leaves validity to the payload's own rules. A versioned record
 * adds an optional tag, which a transport hands back after a save. The last test runs the guarded
 * save of the transport base class, where a check has to succeed before anything is stored.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraKit/CompanionRecords/CompanionRecord.h"
#include "PelloraKit/CompanionRecords/CompanionTransport.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionRecords/CompanionVersionedRecord.h"

#include "tests/support/AsyncTestSupport.h"

namespace pellora {
namespace {

using namespace test;

// The order is fixed: control, head, job, result, status. RecordKeys reads the entries by index,
// so a new kind belongs at the end. The job gets a claim along with its running state, because a
// running job without one is not a valid stored record.
std::vector<CompanionRecord> oneOfEachKind()
{
    CompanionJob running = queuedJob();
    running.state = CompanionJobState::running;
    running.claim = CompanionClaim{requestA, attemptA, 3};
    CompanionStatus status = CompanionStatus::make(macA, Date(731290020.5), QStringLiteral("running"));
    status.displayName = QStringLiteral("Mac");
    status.pairingChallenge = CompanionPairingChallenge::make(Date(731290020));
    return {controlSelecting(), currentHead(), running, validResult(), status};
}

TEST(CompanionRecordTest, RecordKeys)
{
    const auto records = oneOfEachKind();
    EXPECT_EQ(records[0].recordKey(), QStringLiteral("control"));
    EXPECT_EQ(records[1].recordKey(), QStringLiteral("head-0A0A0A0A-0000-4000-8000-00000000000A"));
    EXPECT_EQ(records[2].recordKey(), QStringLiteral("job-1B1B1B1B-0000-4000-8000-00000000001B"));
    EXPECT_EQ(records[3].recordKey(), QStringLiteral("result-1B1B1B1B-0000-4000-8000-00000000001B"));
    EXPECT_EQ(records[4].recordKey(), QStringLiteral("status-2C2C2C2C-0000-4000-8000-00000000002C"));

    // A head is keyed by its bookmark, so pointing it at another request keeps the same key and
    // the new head takes the place of the old one.
    CompanionHead otherRequest = currentHead();
    otherRequest.currentRequestID = macB;
    EXPECT_EQ(CompanionRecord(otherRequest).recordKey(), records[1].recordKey());
    // Identifiers are parsed, not copied as text, so lower-case input ends up with the same
    // upper-case key.
    JsonValue lowerCase = queuedJob().toJson();
    lowerCase["requestID"] = "1b1b1b1b-0000-4000-8000-00000000001b";
    EXPECT_EQ(CompanionRecord(read<CompanionJob>(lowerCase)).recordKey(), records[2].recordKey());
}

TEST(CompanionRecordTest, EnvelopeRoundTrip)
{
    for (const CompanionRecord& record : oneOfEachKind()) {
        const QByteArray data = encoded(record);
        // The case name is the part of the key before the first hyphen: "head-0A0A..." gives
        // "head". "control" has no hyphen, and section() then returns it whole.
        const QByteArray prefix = "{\"" + record.recordKey().section(u'-', 0, 0).toLatin1() + "\":{\"_0\":{";
        EXPECT_TRUE(data.startsWith(prefix)) << data.constData();
        EXPECT_TRUE(data.endsWith("}}}")) << data.constData();
        EXPECT_EQ(read<CompanionRecord>(Json::parse(data)), record) << data.constData();
    }
    const QByteArray head = encoded(CompanionRecord(currentHead()));
    EXPECT_EQ(head,
              QByteArray(R"({"head":{"_0":{"bookmarkID":"0A0A0A0A-0000-4000-8000-00000000000A","cancelled":false,)"
                         R"("currentRequestID":"1B1B1B1B-0000-4000-8000-00000000001B","generation":0}}})"));
}

TEST(CompanionRecordTest, EnvelopeNeedsExactlyOneCaseKey)
{
    const std::string head = encoded(currentHead()).toStdString();
    const std::string job = encoded(queuedJob()).toStdString();
    // The texts hold no key, two known keys and one unknown key. Case names are case-sensitive, so
    // "Job" counts as none. All three fail alike, at the top level with an empty path.
    for (const std::string& text : {std::string("{}"), R"({"head":{"_0":)" + head + R"(},"job":{"_0":)" + job + "}}",
                                    R"({"Job":{"_0":)" + job + "}}"}) {
        const auto error = decodingError([&] { read<CompanionRecord>(JsonValue::parse(text)); });
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->errorCase(), DecodingError::Case::typeMismatch);
        EXPECT_EQ(error->contextDescription(), QStringLiteral("Invalid number of keys found, expected one."));
        EXPECT_TRUE(error->codingPath().empty());
    }

    // Only known case keys are counted, so "note" does no harm, and neither does an extra "_1"
    // beside the payload.
    const CompanionRecord decoded
        = read<CompanionRecord>(JsonValue::parse(R"({"note":1,"head":{"_0":)" + head + R"(,"_1":2}})"));
    EXPECT_EQ(decoded, CompanionRecord(currentHead()));

    // An empty case object lacks "_0", so a key is missing; an array in its place, or at the top
    // level, is a wrong type instead.
    const auto noPayload = decodingError([] { read<CompanionRecord>(JsonValue::parse(R"({"head":{}})")); });
    ASSERT_TRUE(noPayload);
    EXPECT_EQ(noPayload->errorCase(), DecodingError::Case::keyNotFound);
    const auto notObject = decodingError([] { read<CompanionRecord>(JsonValue::parse(R"({"head":[]})")); });
    ASSERT_TRUE(notObject);
    EXPECT_EQ(notObject->errorCase(), DecodingError::Case::typeMismatch);
    const auto topLevel = decodingError([] { read<CompanionRecord>(JsonValue::parse("[]")); });
    ASSERT_TRUE(topLevel);
    EXPECT_EQ(topLevel->errorCase(), DecodingError::Case::typeMismatch);

    const auto payloadError
        = decodingError([] { read<CompanionRecord>(JsonValue::parse(R"({"head":{"_0":{"bookmarkID":"x"}}})")); });
    ASSERT_TRUE(payloadError);
    // The path includes the envelope's own steps, so a bad field can be located from the outermost
    // object.
    EXPECT_EQ(jsonCodingPathText(payloadError->codingPath()), QStringLiteral("head._0.bookmarkID"));
}

TEST(CompanionRecordTest, StoredRecordRulesFollowThePayload)
{
    for (const CompanionRecord& record : oneOfEachKind())
        EXPECT_TRUE(record.isValidStoredRecord()) << record.recordKey().toStdString();
    // One character over the 64 that a status allows for its state text.
    CompanionStatus longState = CompanionStatus::make(macA, Date(1), QString(65, u's'));
    EXPECT_FALSE(CompanionRecord(longState).isValidStoredRecord());
    CompanionJob runningWithoutClaim = queuedJob();
    runningWithoutClaim.state = CompanionJobState::running;
    EXPECT_FALSE(CompanionRecord(runningWithoutClaim).isValidStoredRecord());
}

TEST(CompanionRecordTest, RecordsOfDifferentKindsNeverEqual)
{
    const auto records = oneOfEachKind();
    // Covers both orders of each pair as well as every record against itself, so a one-sided
    // comparison would show up.
    for (size_t i = 0; i < records.size(); ++i)
        for (size_t j = 0; j < records.size(); ++j)
            EXPECT_EQ(records[i] == records[j], i == j) << i << " " << j;
}

TEST(CompanionRecordTest, VersionedRecordsCompareTagBytes)
{
    // No tag and an empty tag are different states. A null QByteArray and an empty one compare
    // equal in Qt, though, so both spellings of the empty tag match.
    const CompanionVersionedRecord untagged(currentHead(), std::nullopt);
    const CompanionVersionedRecord emptyTag(currentHead(), QByteArray());
    EXPECT_FALSE(untagged == emptyTag);
    EXPECT_EQ(emptyTag, CompanionVersionedRecord(currentHead(), QByteArray("")));
    // Assigning a new value keeps the old tag, so an edited record still carries the version it
    // was read with.
    CompanionVersionedRecord changed = emptyTag;
    changed.value = CompanionRecord(queuedJob());
    EXPECT_EQ(changed.tag(), QByteArray());
    EXPECT_FALSE(changed == emptyTag);
}

TEST(CompanionRecordTest, TransportFailureEquality)
{
    using Kind = CompanionTransportFailure::Case;
    // The delay is part of the equality: 30 and 30.5 differ, and a failure of another case is
    // never equal to a retryAfter.
    EXPECT_EQ(CompanionTransportFailure::retryAfter(30), CompanionTransportFailure::retryAfter(30));
    EXPECT_FALSE(CompanionTransportFailure::retryAfter(30) == CompanionTransportFailure::retryAfter(30.5));
    EXPECT_FALSE(CompanionTransportFailure::retryAfter(30) == CompanionTransportFailure(Kind::temporarilyUnavailable));
    EXPECT_EQ(CompanionTransportFailure(Kind::conflict), CompanionTransportFailure(Kind::conflict));
    EXPECT_EQ(CompanionTransportFailure(Kind::quotaExceeded).caseName(), QStringLiteral("quotaExceeded"));
}

// A minimal transport that stores nothing and counts plain saves. It does not override the guarded
// save, so the base class version is the one under test.
class RecordingTransport : public CompanionTransport {
public:
    using CompanionTransport::save;
    int saves = 0;

    QCoro::Task<QString> accountScope(std::stop_token) override { co_return QStringLiteral("scope"); }
    QCoro::Task<Records> fetch(QStringList, std::stop_token) override { co_return Records{}; }
    QCoro::Task<CompanionTransportPage> fetchChanges(std::optional<QByteArray>, std::stop_token) override
    {
        co_return CompanionTransportPage({}, {}, std::nullopt, false);
    }
    QCoro::Task<Records> save(Records records, std::stop_token) override
    {
        ++saves;
        // Each record keeps its value and gets the tag "v1", so the caller can tell that the
        // result came from this save and not from its own input.
        for (CompanionVersionedRecord& record : records)
            record = CompanionVersionedRecord(record.value, QByteArray("v1"));
        co_return records;
    }
};

TEST(CompanionTransportTest, DefaultGuardedSaveRunsTheCheckFirst)
{
    RecordingTransport transport;
    CompanionTransport& base = transport;
    const CompanionTransport::Records records{CompanionVersionedRecord(currentHead(), std::nullopt)};

    // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
    // it the exception would leave the call itself instead of travelling through the awaited task.
    auto failingCheck = []() -> QCoro::Task<void> {
        throw CompanionTransportFailure(CompanionTransportFailure::Case::accountUnavailable);
        co_return;
    };
    try {
        test::awaitTask(base.save(records, failingCheck, {}));
        ADD_FAILURE() << "the save went ahead";
    } catch (const CompanionTransportFailure& failure) {
        EXPECT_EQ(failure.errorCase(), CompanionTransportFailure::Case::accountUnavailable);
    }
    // An exception alone would not prove the order; the zero count shows that the check failed
    // before anything was saved.
    EXPECT_EQ(transport.saves, 0);

    bool checked = false;
    auto passingCheck = [&]() -> QCoro::Task<void> {
        checked = true;
        co_return;
    };
    // With a passing check the save runs once, and its tagged records come back through the
    // guarded overload.
    const auto saved = test::awaitTask(base.save(records, passingCheck, {}));
    EXPECT_TRUE(checked);
    EXPECT_EQ(transport.saves, 1);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].tag(), QByteArray("v1"));
}

}  // namespace
}  // namespace pellora
