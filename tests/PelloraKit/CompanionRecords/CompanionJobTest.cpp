/*
 * Follows a CompanionJob from creation through JSON to the check applied to stored records.
 * Creation is lenient and cuts an overlong text, reading reports malformed JSON with a specific
 * kind of DecodingError but leaves text length alone, and isValidStoredRecord then judges lengths,
 * dates and the agreement of job, input and claim. The table-driven tests take a fresh queued job
 * per row and apply that row's change, so rows do not influence one another.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraShareCore/Identity/CompanionText.h"

#include <QDateTime>

namespace pellora {
namespace {

using namespace test;

TEST(CompanionJobTest, InputTextIsCutToWholeCharacters)
{
    auto textOf = [](const QString& text) {
        return CompanionInput::make(bookmarkA, fingerprintA, QString(), text, std::nullopt, std::nullopt).text;
    };
    EXPECT_EQ(textOf(QString(9000, u'x')), QString(8000, u'x'));
    EXPECT_EQ(textOf(QString(8000, u'x')), QString(8000, u'x'));
    // Lengths are counted in whole characters, not in QString units: a flag is two code points and
    // four UTF-16 units, so 8000 flags are 32000 units and still fit.
    const QString flag = QStringLiteral("\U0001F1EF\U0001F1F5");
    EXPECT_EQ(textOf(flag.repeated(8001)), flag.repeated(8000));
    const QString accented = QStringLiteral("e\u0301");
    // 7999 letters and one accented e make 8000 characters but 8001 units. Cutting at 8000 units
    // would keep the e and lose its accent.
    EXPECT_EQ(textOf(QString(7999, u'x') + accented + accented), QString(7999, u'x') + accented);

    // Reading never cuts.
    JsonValue value = queuedJob().input->toJson();
    // Set in the JSON because make would cut it; the stored-record check, not the reader, refuses
    // a text this long.
    value["text"] = std::string(9000, 'y');
    EXPECT_EQ(read<CompanionInput>(value).text.size(), 9000);
}

TEST(CompanionJobTest, NewJobIsQueuedForSevenDaysWithExactDates)
{
    const Date created = Date::fromDateTime(QDateTime::fromString(QStringLiteral("2024-03-05T00:07:00Z"), Qt::ISODate));
    CompanionJob job = queuedJob();
    job = CompanionJob::make(requestA, *job.input, created);
    EXPECT_EQ(job.state, CompanionJobState::queued);
    EXPECT_FALSE(job.claim);
    EXPECT_FALSE(job.intakeID);
    EXPECT_EQ(job.bookmarkID, bookmarkA);
    EXPECT_EQ(job.fingerprint, fingerprintA);
    // Seven days are 7 * 86400 = 604800 seconds, so 731290020 in the JSON becomes 731894820, both
    // written as whole numbers without fraction or exponent.
    EXPECT_EQ(job.expiresAt, created.addingSeconds(604800));

    const QByteArray data = encoded(job);
    EXPECT_TRUE(data.contains("\"createdAt\":731290020,")) << data.constData();
    EXPECT_TRUE(data.contains("\"expiresAt\":731894820,")) << data.constData();
    EXPECT_TRUE(data.startsWith("{\"bookmarkID\":\"0A0A0A0A-0000-4000-8000-00000000000A\",\"createdAt\""));
    EXPECT_EQ(roundTrip(job), job);
}

TEST(CompanionJobTest, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent)
{
    CompanionJob job = queuedJob();
    job.input.reset();
    job.state = CompanionJobState::cancelled;
    const JsonValue value = job.toJson();
    for (const char* key : {"input", "intakeID", "claim"})
        EXPECT_FALSE(value.contains(key)) << key;
    EXPECT_EQ(roundTrip(job), job);

    JsonValue withNulls = value;
    withNulls["claim"] = nullptr;
    withNulls["input"] = nullptr;
    // A key the reader does not know is skipped rather than reported.
    withNulls["unknownKey"] = 1;
    EXPECT_EQ(read<CompanionJob>(withNulls), job);
}

TEST(CompanionJobTest, UnreadableJobs)
{
    using Kind = DecodingError::Case;
    struct Case {
        const char* name;
        std::function<void(JsonValue&)> change;
        Kind kind;
    };
    // The kind tells the causes apart: a missing key gives keyNotFound, null for a required key
    // valueNotFound, a wrong JSON type typeMismatch, and a string with an unacceptable value
    // dataCorrupted. States are case-sensitive and a UUID in braces is refused.
    const std::vector<Case> cases{
        {"unknown state", [](auto& v) { v["state"] = "done"; }, Kind::dataCorrupted},
        {"state in other case", [](auto& v) { v["state"] = "Queued"; }, Kind::dataCorrupted},
        {"missing expiresAt", [](auto& v) { v.erase("expiresAt"); }, Kind::keyNotFound},
        {"null requestID", [](auto& v) { v["requestID"] = nullptr; }, Kind::valueNotFound},
        {"braced UUID", [](auto& v) { v["requestID"] = "{1B1B1B1B-0000-4000-8000-00000000001B}"; },
         Kind::dataCorrupted},
        {"date as text", [](auto& v) { v["createdAt"] = "2024-03-05"; }, Kind::typeMismatch},
        {"input without text", [](auto& v) { v["input"].erase("text"); }, Kind::keyNotFound},
        {"claim generation as text",
         [](auto& v) {
             // Both UUIDs are well formed, which leaves the quoted generation as the cause.
             v["claim"] = {{"requestID", "1B1B1B1B-0000-4000-8000-00000000001B"},
                           {"attemptID", "4E4E4E4E-0000-4000-8000-00000000004E"},
                           {"ownerGeneration", "1"}};
         },
         Kind::typeMismatch},
    };
    for (const Case& testCase : cases) {
        JsonValue value = queuedJob().toJson();
        testCase.change(value);
        const auto error = decodingError([&] { read<CompanionJob>(value); });
        ASSERT_TRUE(error) << testCase.name;
        EXPECT_EQ(error->errorCase(), testCase.kind) << testCase.name;
    }
}

TEST(CompanionJobTest, LowerCaseUuidsReadAndWriteUpperCase)
{
    JsonValue value = queuedJob().toJson();
    // Input case is not preserved: reading yields the same QUuid as requestA and writing uses
    // upper case.
    value["requestID"] = "1b1b1b1b-0000-4000-8000-00000000001b";
    const CompanionJob job = read<CompanionJob>(value);
    EXPECT_EQ(job.requestID, requestA);
    EXPECT_EQ(job.toJson()["requestID"], "1B1B1B1B-0000-4000-8000-00000000001B");
    EXPECT_EQ(queuedJob().input->toJson()["bookmarkID"], "0A0A0A0A-0000-4000-8000-00000000000A");
}

TEST(CompanionJobTest, EqualityComparesTextsCanonically)
{
    CompanionJob composed = queuedJob();
    composed.input->title = QStringLiteral("Caf\u00E9");
    CompanionJob decomposed = queuedJob();
    // U+00E9 and e followed by U+0301 are canonically equivalent. QString's own == compares code
    // units and would call these titles different.
    decomposed.input->title = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    CompanionJob otherText = queuedJob();
    otherText.input->text += u'!';
    EXPECT_FALSE(otherText == queuedJob());
}

TEST(CompanionJobTest, StoredRecordRules)
{
    struct Case {
        const char* name;
        std::function<void(CompanionJob&)> change;
        bool valid;
    };
    const CompanionClaim claim{requestA, attemptA, 0};
    // Lifetimes are judged with one second to spare over the 604800 that make sets: 604801 passes,
    // 604801.5 does not. A queued job needs its input, while an expired one must no longer carry
    // it.
    const std::vector<Case> cases{
        {"new job", [](auto&) {}, true},
        {"upper-case fingerprint",
         [](auto& j) {
             j.fingerprint = QString(64, u'A');
             // Kept equal to the job's fingerprint, so the refusal is due to its form and not to a
             // mismatch.
             j.input->fingerprint = j.fingerprint;
         },
         false},
        {"63-character fingerprint",
         [](auto& j) {
             j.fingerprint.chop(1);
             j.input->fingerprint = j.fingerprint;
         },
         false},
        {"lifetime of 604801 s", [](auto& j) { j.expiresAt = j.createdAt.addingSeconds(604801); }, true},
        {"lifetime over 604801 s", [](auto& j) { j.expiresAt = j.createdAt.addingSeconds(604801.5); }, false},
        {"zero lifetime", [](auto& j) { j.expiresAt = j.createdAt; }, false},
        {"infinite creation", [](auto& j) { j.createdAt = Date(INFINITY); }, false},
        {"intake equals request", [](auto& j) { j.intakeID = requestA; }, true},
        {"intake differs", [](auto& j) { j.intakeID = bookmarkA; }, false},
        {"open without input", [](auto& j) { j.input.reset(); }, false},
        {"finished with input", [](auto& j) { j.state = CompanionJobState::expired; }, false},
        {"running without claim", [](auto& j) { j.state = CompanionJobState::running; }, false},
        {"running with claim",
         [&](auto& j) {
             // Running is valid only with a claim, and that claim must name the job's own request.
             j.state = CompanionJobState::running;
             j.claim = claim;
         },
         true},
        {"claim of another request",
         [&](auto& j) {
             // The job is still queued here, so a claim is checked when present, not just while
             // running.
             j.claim = claim;
             j.claim->requestID = bookmarkA;
         },
         false},
        {"negative claim generation",
         [&](auto& j) {
             j.claim = claim;
             j.claim->ownerGeneration = -1;
         },
         false},
        {"input of another bookmark", [](auto& j) { j.input->bookmarkID = requestA; }, false},
        {"input with negative generation", [](auto& j) { j.input->ownerGeneration = -1; }, false},
        {"title of 513", [](auto& j) { j.input->title = QString(513, u't'); }, false},
        {"blank text", [](auto& j) { j.input->text = QStringLiteral(" \n "); }, false},
        {"text of 8001", [](auto& j) { j.input->text = QString(8001, u't'); }, false},
        {"empty profile", [](auto& j) { j.input->profile = QString(); }, false},
        {"language of 17", [](auto& j) { j.input->language = QString(17, u'l'); }, false},
        {"invalid device context", [](auto& j) { j.input->deviceContext = CompanionDeviceContext{}; }, false},
    };
    for (const Case& testCase : cases) {
        CompanionJob job = queuedJob();
        testCase.change(job);
        EXPECT_EQ(job.isValidStoredRecord(), testCase.valid) << testCase.name;
    }
}

}  // namespace
}  // namespace pellora
