/*
 * Tests how failure records are kept, saved and classified. The store tests write through a store
 * into a JSON defaults file in a scratch directory, then read the saved value back through the
 * defaults, so that memory and storage are checked separately. They cover newest-first order, one
 * record per request, the cap of 512, and what loading does with damaged data. The remaining tests
 * map an error and the stage where it occurred to a reason, and check the text form of each
 * reason.
 */
#include "PelloraMac/Worker/CompanionFailureStore.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Reason = CompanionFailureRecord::Reason;

const QString key = QString::fromLatin1(CompanionFailureStore::defaultsKey);

// Builds a distinct, valid UUID from a number by zero-padding it to twelve decimal digits: 600
// gives a last group of 000000000600. A wider number would make the text malformed, and the result
// of parse is dereferenced unchecked.
QUuid requestNumber(int n)
{
    return *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// The time is a plain number, so tests set the order of records directly. A phone is present
// unless std::nullopt is passed.
CompanionFailureRecord failure(const QUuid& request, double occurredAt, std::optional<QUuid> phone = macB,
                               Reason reason = Reason::generationFailed)
{
    return {request, reason, QStringLiteral("Small Model"), Date(occurredAt), phone};
}

// Gives each test a fresh scratch directory with its own defaults file. The members must stay in
// this order, because the path of the defaults is taken from the scratch directory.
class CompanionFailureStoreTest : public ::testing::Test {
public:
    // Reads the order from the saved value, not from a store's memory. The key must exist, since
    // the optional is dereferenced unchecked.
    std::vector<QUuid> storedOrder() const
    {
        std::vector<QUuid> order;
        for (const CompanionFailureRecord& record : CompanionFailureStore::decode(*defaults->dataValue(key)))
            order.push_back(record.requestID);
        return order;
    }
    QByteArray fileBytes() const { return FileSystem::readFile(defaults->filePath()); }

    ScratchDirectory scratch;
    std::shared_ptr<TypedDefaults> defaults
        = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
};

TEST_F(CompanionFailureStoreTest, RecordsAreStoredNewestFirstAndReplacedPerRequest)
{
    CompanionFailureStore store(defaults);
    QSignalSpy changes(&store, &CompanionFailureStore::recordsChanged);
    store.record(failure(requestA, 100));
    store.record(failure(bookmarkA, 200));
    EXPECT_EQ(storedOrder(), (std::vector<QUuid>{bookmarkA, requestA}));
    // The second record for requestA replaces the first and moves to the front, as 300 is newer
    // than bookmarkA's 200.
    store.record(failure(requestA, 300, std::nullopt, Reason::busy));
    EXPECT_EQ(storedOrder(), (std::vector<QUuid>{requestA, bookmarkA}));
    EXPECT_EQ(store.records().size(), 2u);
    EXPECT_EQ(store.records().at(requestA).reason, Reason::busy);
    // One signal per call, including the one that replaced a record.
    EXPECT_EQ(changes.count(), 3);

    // A second store on the same defaults has only the saved value to load from, so equality here
    // proves the round trip.
    CompanionFailureStore reloaded(defaults);
    EXPECT_EQ(reloaded.records(), store.records());
}

TEST_F(CompanionFailureStoreTest, EachRecordHasExactlyItsKeysAndNoPhoneKeyWhenAbsent)
{
    CompanionFailureStore store(defaults);
    // The fraction .25 is exact in binary, so the time can be compared for equality after passing
    // through JSON. This record is also the newer one and therefore comes first in the array.
    store.record(failure(requestA, 731290020.25, std::nullopt, Reason::cloudQuota));
    store.record(failure(requestB, 100, macB));
    const JsonValue stored = Json::parse(*defaults->dataValue(key));
    ASSERT_TRUE(stored.is_array());
    ASSERT_EQ(stored.size(), 2u);
    // The exact key count catches a clientDeviceID written as null, as well as any extra key.
    EXPECT_EQ(stored[0].size(), 4u);
    EXPECT_FALSE(stored[0].contains("clientDeviceID"));
    EXPECT_EQ(stored[0]["requestID"], Uuid::text(requestA).toStdString());
    EXPECT_EQ(stored[0]["reason"], "cloudQuota");
    EXPECT_EQ(stored[0]["modelName"], "Small Model");
    EXPECT_EQ(stored[0]["occurredAt"], 731290020.25);
    EXPECT_EQ(stored[1].size(), 5u);
    EXPECT_EQ(stored[1]["clientDeviceID"], Uuid::text(macB).toStdString());
    EXPECT_EQ(CompanionFailureStore(defaults).records().at(requestA).clientDeviceID, std::nullopt);
}

TEST_F(CompanionFailureStoreTest, KeepsTheNewest512)
{
    std::vector<CompanionFailureRecord> full;
    // Counts down so that the array is already newest first, with times from 1512 to 1001.
    for (int n = 512; n >= 1; --n)
        full.push_back(failure(requestNumber(n), 1000 + n));
    defaults->set(key, CompanionFailureStore::encode(full));
    CompanionFailureStore store(defaults);
    ASSERT_EQ(store.records().size(), 512u);

    // Older than all of them: dropped at once, and the array written again.
    defaults->remove(key);
    // The key was removed behind the store's back, so whatever storedOrder finds below must have
    // been written by this call, and from the records held in memory.
    store.record(failure(requestNumber(9999), 10));
    EXPECT_EQ(store.records().size(), 512u);
    EXPECT_EQ(store.records().count(requestNumber(9999)), 0u);
    EXPECT_EQ(storedOrder().size(), 512u);

    // Time 5000 is the newest, so the record is kept and request 1, at 1001, is pushed out.
    // Request 2, at 1002, becomes the last.
    store.record(failure(requestNumber(600), 5000));
    EXPECT_EQ(store.records().size(), 512u);
    EXPECT_EQ(store.records().count(requestNumber(1)), 0u);  // the oldest went
    EXPECT_EQ(storedOrder().front(), requestNumber(600));
    EXPECT_EQ(storedOrder().back(), requestNumber(2));
}

TEST_F(CompanionFailureStoreTest, RemovingAnUnknownRequestWritesNothing)
{
    CompanionFailureStore store(defaults);
    store.record(failure(requestA, 100));
    const QByteArray before = fileBytes();
    // Created after the first record, so its count covers only the removals.
    QSignalSpy changes(&store, &CompanionFailureStore::recordsChanged);
    store.remove(requestB);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(changes.count(), 0);
    store.remove(requestA);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(store.records().empty());
    // Removing the last record saves an empty array and does not delete the key.
    EXPECT_EQ(defaults->dataValue(key), QByteArray("[]"));
}

TEST_F(CompanionFailureStoreTest, OneBadElementCostsOnlyItself)
{
    // Three elements of which the middle one has a reason, "timeout", that is not among the known
    // ones. The records on either side of it must survive.
    const QByteArray stored = "[{\"requestID\":\"" + Uuid::text(requestA).toUtf8()
        + "\",\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":300},"
          "{\"requestID\":\""
        + Uuid::text(requestB).toUtf8()
        + "\",\"reason\":\"timeout\",\"modelName\":\"M\",\"occurredAt\":200},"
          "{\"requestID\":\""
        + Uuid::text(requestC).toUtf8() + "\",\"reason\":\"cloudSave\",\"modelName\":\"M\",\"occurredAt\":100}]";
    defaults->set(key, stored);
    const QByteArray before = fileBytes();

    CompanionFailureStore store(defaults);
    EXPECT_EQ(store.records().size(), 2u);
    EXPECT_EQ(store.records().count(requestB), 0u);
    EXPECT_EQ(store.records().at(requestC).reason, Reason::cloudSave);
    EXPECT_EQ(fileBytes(), before);  // loading writes nothing

    store.record(failure(bookmarkA, 400));
    EXPECT_EQ(storedOrder(), (std::vector<QUuid>{bookmarkA, requestA, requestC}));
}

// Each case pairs raw bytes with the number of records that should come out. A bad element is
// skipped while the good one beside it is still read, but data that is not an array yields
// nothing, even when it is a valid record by itself. A null phone counts as absent, whereas a
// malformed phone rejects its whole record.
TEST_F(CompanionFailureStoreTest, DecodingSkipsWhatDoesNotDecode)
{
    struct Case {
        const char* name;
        QByteArray data;
        std::size_t count;
    };
    const QByteArray good = "{\"requestID\":\"" + Uuid::text(requestA).toUtf8()
        + "\",\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":1}";
    const std::vector<Case> cases{
        {"NotJson", "not json", 0},
        {"Object", good, 0},
        {"Empty", "[]", 0},
        {"MissingKey", "[{\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":1}," + good + "]", 1},
        {"MistypedDate",
         "[{\"requestID\":\"" + Uuid::text(requestB).toUtf8()
             + "\",\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":\"1\"}," + good + "]",
         1},
        {"LowerCaseUuidReads",
         "[{\"requestID\":\"" + Uuid::text(requestB).toLower().toUtf8()
             + "\",\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":1}]",
         1},
        {"NullPhoneIsNoPhone",
         "[{\"requestID\":\"" + Uuid::text(requestB).toUtf8()
             + "\",\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":1,"
               "\"clientDeviceID\":null}]",
         1},
        {"BadPhone",
         "[{\"requestID\":\"" + Uuid::text(requestB).toUtf8()
             + "\",\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":1,\"clientDeviceID\":\"x\"}]",
         0},
        {"ElementNotAnObject", "[1,null,\"x\"," + good + "]", 1},
        {"UnknownReason",
         "[{\"requestID\":\"" + Uuid::text(requestB).toUtf8()
             + "\",\"reason\":\"tired\",\"modelName\":\"M\",\"occurredAt\":1}," + good + "]",
         1},
        {"BadRequestID", "[{\"requestID\":\"x\",\"reason\":\"busy\",\"modelName\":\"M\",\"occurredAt\":1}]", 0},
        {"ModelNameNotText",
         "[{\"requestID\":\"" + Uuid::text(requestB).toUtf8()
             + "\",\"reason\":\"busy\",\"modelName\":7,\"occurredAt\":1}]",
         0},
    };
    for (const Case& item : cases)
        EXPECT_EQ(CompanionFailureStore::decode(item.data).size(), item.count) << item.name;
}

TEST_F(CompanionFailureStoreTest, UnreadableDataLoadsEmptyAndIsOverwrittenAtTheNextWrite)
{
    defaults->set(key, QByteArray("{\"not\":\"an array\"}"));
    CompanionFailureStore store(defaults);
    EXPECT_TRUE(store.records().empty());
    // Loading alone leaves the unreadable value in place; only the record call below replaces it.
    EXPECT_EQ(defaults->dataValue(key), QByteArray("{\"not\":\"an array\"}"));
    store.record(failure(requestA, 1));
    EXPECT_EQ(storedOrder(), std::vector<QUuid>{requestA});
}

TEST_F(CompanionFailureStoreTest, TheLaterOfTwoElementsOfOneRequestWins)
{
    // "Earlier" and "later" mean the position in the array, not the time. The later element has
    // the older time, 100 against 200, and still wins, so loading does not pick the newest.
    CompanionFailureRecord earlier = failure(requestA, 200, std::nullopt, Reason::busy);
    CompanionFailureRecord later = failure(requestA, 100, std::nullopt, Reason::emptyInput);
    defaults->set(key, CompanionFailureStore::encode({earlier, later}));
    EXPECT_EQ(CompanionFailureStore(defaults).records().at(requestA), later);
}

TEST_F(CompanionFailureStoreTest, WithoutDefaultsTheStoreOnlyTrims)
{
    CompanionFailureStore store(nullptr);
    // One more than the cap: request 1 has the oldest time and is dropped, leaving 2 to 513.
    for (int n = 1; n <= 513; ++n)
        store.record(failure(requestNumber(n), n));
    EXPECT_EQ(store.records().size(), 512u);
    EXPECT_EQ(store.records().count(requestNumber(1)), 0u);
    // The fixture creates its defaults regardless, but this store was not given them, so their
    // file must not appear.
    EXPECT_FALSE(QFile::exists(defaults->filePath()));
}

TEST_F(CompanionFailureStoreTest, AnUnencodableRecordLeavesTheStoredValue)
{
    CompanionFailureStore store(defaults);
    store.record(failure(requestA, 100));
    const QByteArray before = *defaults->dataValue(key);
    // JSON has no way to write NaN, so the whole array cannot be encoded. The record is still kept
    // in memory, which then holds two records while the saved value holds one.
    store.record(failure(requestB, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(defaults->dataValue(key), before);
    EXPECT_EQ(store.records().size(), 2u);
}

// --- Reasons ---

struct ReasonCase {
    const char* name;
    // An exception_ptr can be copied and hold any error type, which lets one parameter table mix
    // transport, engine and standard errors.
    std::exception_ptr error;
    CompanionWorkerStage stage;
    Reason reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const ReasonCase& c, std::ostream* out)
{
    *out << c.name;
}

std::exception_ptr transport(CompanionTransportFailure::Case kind)
{
    // Makes the pointer directly, with no throw and catch needed in the test.
    return std::make_exception_ptr(CompanionTransportFailure(kind));
}
std::exception_ptr engine(LocalSummaryFailure::Case failure)
{
    return std::make_exception_ptr(LocalSummaryFailure(failure));
}

class CompanionFailureReasonTest : public ::testing::TestWithParam<ReasonCase> {};

// Runs once for each entry in the table below, passing both the error and the stage, as the same
// error can give different reasons.
TEST_P(CompanionFailureReasonTest, FirstRuleThatHolds)
{
    EXPECT_EQ(CompanionFailureRecord::reasonFor(GetParam().error, GetParam().stage), GetParam().reason);
}

using Transport = CompanionTransportFailure::Case;
using Stage = CompanionWorkerStage;
using Engine = LocalSummaryFailure::Case;

// The stage matters as well as the error: invalidOutput gives cloudSave at upload but
// invalidOutput at validation. Account and quota errors have reasons of their own, while a
// conflict at upload becomes cloudSave. Errors that match no rule, including cancellation, end as
// unknown. Between them the entries produce all nine reasons.
INSTANTIATE_TEST_SUITE_P(
    Rules, CompanionFailureReasonTest,
    ::testing::Values(
        ReasonCase{"AccountAtUpload", transport(Transport::accountUnavailable), Stage::upload, Reason::cloudAccount},
        ReasonCase{"QuotaAtClaim", transport(Transport::quotaExceeded), Stage::claim, Reason::cloudQuota},
        ReasonCase{"ConflictAtUpload", transport(Transport::conflict), Stage::upload, Reason::cloudSave},
        ReasonCase{"EngineFailureAtUpload", engine(Engine::invalidOutput), Stage::upload, Reason::cloudSave},
        ReasonCase{"RetryAfterAtClaim", transport(Transport::retryAfter), Stage::claim, Reason::unknown},
        ReasonCase{"BusyAtGeneration", engine(Engine::busy), Stage::generation, Reason::busy},
        ReasonCase{"EmptyInput", engine(Engine::emptyInput), Stage::generation, Reason::emptyInput},
        ReasonCase{"ModelUnavailable", engine(Engine::modelUnavailable), Stage::generation, Reason::modelUnavailable},
        ReasonCase{"GenerationFailed", engine(Engine::generationFailed), Stage::generation, Reason::generationFailed},
        ReasonCase{"InvalidOutputAtValidation", engine(Engine::invalidOutput), Stage::validation,
                   Reason::invalidOutput},
        ReasonCase{"Cancellation", std::make_exception_ptr(CancellationError()), Stage::generation, Reason::unknown},
        ReasonCase{"OtherError", std::make_exception_ptr(std::runtime_error("x")), Stage::preparation,
                   Reason::unknown}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

TEST(CompanionFailureRecordTest, LocalizationKeyNamesTheReason)
{
    EXPECT_EQ(CompanionFailureRecord::localizationKey(Reason::cloudQuota),
              QStringLiteral("mac.companion.failure.cloudQuota"));
    // Fails when a reason is added or removed, a prompt to extend the table above as well.
    EXPECT_EQ(allCases<Reason>.size(), 9u);
    // Each reason must survive conversion to its raw text and back, since that text is what the
    // saved records contain.
    for (Reason reason : allCases<Reason>)
        EXPECT_EQ(fromRaw<Reason>(toRaw(reason)), reason);
    EXPECT_EQ(fromRaw<Reason>(QStringLiteral("timeout")), std::nullopt);
}

}  // namespace
}  // namespace pellora::test
