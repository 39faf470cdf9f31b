/*
 * Exercises the static functions that turn intakes, terminals and capabilities into cloud records
 * and back, with no container and no awaited call. Records are encoded in memory, altered one
 * field at a time and decoded again, so each expectation isolates one rule. Those rules then feed
 * the decisions built on them: what a submission finds already stored, what a page of changes
 * yields and which records a retirement has to write. Malformed input is expected as
 * invalidRecord, and a stored record that contradicts the intake as identityConflict.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"

#include "tests/fixtures/PelloraShareCore/ShareTransportFixtures.h"

namespace pellora::test {
namespace {

using Client = ShareCompanionCloudClient;
using Case = ShareCompanionTransportFailure::Case;
using Reason = ShareCompanionTerminal::Reason;

// The zone used when no device is given; its records are the baseline for nearly all cases below.
const CloudZoneID zone = Client::zoneID(std::nullopt);

QString nameOf(const char* prefix, const QUuid& id)
{
    return QLatin1String(prefix) + Uuid::text(id);
}

// The plain zone name has 24 characters and the phone's has 61, so naming a device adds 37, the
// length of a 36-character UUID text plus one separator.
TEST(ShareCompanionCloudRecords, ZonesAndNames)
{
    EXPECT_EQ(zone.zoneName, QStringLiteral("PelloraCompanionIntakeV2"));
    EXPECT_EQ(zone.ownerName, CloudZoneID::defaultOwnerName());
    EXPECT_EQ(Client::zoneID(phoneP).zoneName.size(), 61);
    const QString good = nameOf(Client::intakePrefix, intakeNumber(1));
    EXPECT_EQ(Client::validatedRecordName(good, QStringLiteral("intake-")), good);
    // A name must match in full: lowering the UUID's hex letters, leaving the UUID out, adding a
    // character at either end or using another kind's prefix makes it invalid.
    for (const QString& bad : {good.toLower(), QStringLiteral("intake-"), good + u'x', QStringLiteral("x") + good,
                               QStringLiteral("terminal-") + Uuid::text(intakeNumber(1))})
        EXPECT_EQ(shareFailureOf([&] { Client::validatedRecordName(bad, QStringLiteral("intake-")); }),
                  shareFailure(Case::invalidRecord))
            << bad.toStdString();
}

TEST(ShareCompanionCloudRecords, TerminalsReadBack)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    const ShareCompanionTerminal terminal = terminalOf(intake, Reason::failed);
    // Not const because the same record is altered step by step; copies taken after the next
    // change carry the unknown reason too, which has just been shown to decode, so their failures
    // come from their own defects.
    CloudRecord record = Client::terminalRecord(terminal, zone);
    EXPECT_EQ(Client::terminal(record), terminal);

    record.setField(QStringLiteral("reason"), QStringLiteral("Completed"));  // unknown: still an end
    EXPECT_EQ(Client::terminal(record).reason, Reason::superseded);

    CloudRecord upper = record;
    upper.setField(QStringLiteral("digest"), terminal.digest.toUpper());
    // The fields are copied into a new record to put intake 1's terminal under intake 2's name;
    // decoding must notice that name and content disagree.
    CloudRecord renamed(record.recordType(), {nameOf(Client::terminalPrefix, intakeNumber(2)), zone});
    for (const auto& [key, value] : record.fields())
        renamed.setField(key, value);
    CloudRecord untimed = record;
    untimed.removeField(QStringLiteral("retiredAt"));
    for (const CloudRecord& bad : {upper, renamed, untimed})
        EXPECT_EQ(shareFailureOf([&] { Client::terminal(bad); }), shareFailure(Case::invalidRecord));
    // The digest is checked on writing as well as on reading: 63 characters are refused, while the
    // 64 zeros used in SubmissionDecisions are encoded without complaint.
    EXPECT_EQ(shareFailureOf([&] {
                  Client::terminalRecord({intake.id(), QString(63, u'a'), Reason::failed, Date(1)}, zone);
              }),
              shareFailure(Case::invalidRecord));
}

// A submission is decided from the records already stored under the intake's names: none means no
// decision yet, a matching live record means accepted, and a tombstone together with its terminal
// means retired.
TEST(ShareCompanionCloudRecords, SubmissionDecisions)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    const CloudRecord live = Client::intakeRecord(intake, zone);
    const CloudRecord terminal = Client::terminalRecord(terminalOf(intake), zone);
    std::vector<CloudRecord> retired = Client::retirementRecords(terminalOf(intake), {live}, zone);
    // Asserted rather than expected, since the next line indexes the vector. Retiring a live
    // intake yields two records, the tombstone that replaces it first and the terminal second.
    ASSERT_EQ(retired.size(), 2u);
    const CloudRecord tombstone = retired[0];

    EXPECT_EQ(Client::submission({}, intake), std::nullopt);
    EXPECT_EQ(Client::submission({live}, intake), ShareCompanionSubmission::accepted());
    EXPECT_EQ(Client::submission({tombstone, terminal}, intake), ShareCompanionSubmission::retired(terminalOf(intake)));

    CloudRecord undigested = live;
    undigested.removeField(QStringLiteral("digest"));
    // The same id with another title gives another digest, so this stands for a different intake
    // that reuses the identity.
    const CloudRecord other
        = Client::intakeRecord(intakeOf(intake.id(), scopeA, sharedAt, QStringLiteral("Other")), zone);
    // None of these proves that the stored intake is the submitted one: the tombstone comes
    // without its terminal, the second record has no digest and the third has a different one. The
    // answer is a conflict rather than accepted.
    for (const CloudRecord& stored : {tombstone, undigested, other})
        EXPECT_EQ(shareFailureOf([&] { Client::submission({stored}, intake); }), shareFailure(Case::identityConflict));
    // This digest is well formed but belongs to no such intake. The conflict is raised even though
    // the live record beside the terminal matches, so a terminal's digest is compared too.
    ShareCompanionTerminal foreign = terminalOf(intake);
    foreign.digest = QString(64, u'0');
    EXPECT_EQ(shareFailureOf([&] {
                  Client::submission({live, Client::terminalRecord(foreign, zone)}, intake);
              }),
              shareFailure(Case::identityConflict));
}

// Six records go into one page: one live intake, one tombstone, two records of a newer schema, one
// unknown type and one terminal. They come out as one intake, one terminal and three deleted keys.
TEST(ShareCompanionCloudRecords, ChangePages)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    const ShareCompanionIntake gone = intakeOf(intakeNumber(2));
    // A schema this client does not read must not fail the page; the record is reported as a
    // deleted key, as if it were gone.
    CloudRecord later = Client::intakeRecord(intakeOf(intakeNumber(3)), zone);
    later.setField(QStringLiteral("schema"), qint64(2));
    CloudRecord laterCapability = Client::capabilityRecord(
        {macM, 1, Date(1)},
        CloudRecord(QLatin1String(Client::capabilityRecordType), {nameOf(Client::capabilityPrefix, macM), zone}));
    laterCapability.setField(QStringLiteral("schema"), qint64(2));
    // In the right zone a record of an unknown type is skipped and leaves no trace in the page,
    // not even a deleted key.
    const CloudRecord unknownType(QStringLiteral("Other"), {QStringLiteral("whatever"), zone});

    const ShareCompanionChangePage page = Client::changePage(
        {Client::intakeRecord(intake, zone), Client::retirementRecords(terminalOf(gone), {}, zone)[0], later,
         laterCapability, unknownType, Client::terminalRecord(terminalOf(gone), zone)},
        scopeA, zone);
    EXPECT_EQ(page.intakes, std::vector{intake});
    EXPECT_EQ(page.terminals, std::vector{terminalOf(gone)});
    // The keys keep the order of the input records: tombstone 2, intake 3, then the Mac's
    // capability.
    EXPECT_EQ(page.deletedKeys,
              (QStringList{nameOf(Client::intakePrefix, gone.id()), nameOf(Client::intakePrefix, intakeNumber(3)),
                           nameOf(Client::capabilityPrefix, macM)}));
    // Records alone say nothing about paging, so the token and moreComing keep their empty values
    // here.
    EXPECT_EQ(page.token, std::nullopt);
    EXPECT_FALSE(page.moreComing);

    CloudRecord undigested = Client::intakeRecord(intake, zone);
    undigested.removeField(QStringLiteral("digest"));
    const CloudRecord foreignScope = Client::intakeRecord(intakeOf(intakeNumber(4), QStringLiteral("_userB")), zone);
    // Its type would be skipped in the right zone, so this failure shows that the zone is checked
    // for unknown types as well.
    const CloudRecord elsewhere(QStringLiteral("Other"), {QStringLiteral("whatever"), Client::zoneID(phoneP)});
    // One bad record rejects the whole page, even after a valid intake; no partial page is
    // returned.
    for (const CloudRecord& bad : {undigested, foreignScope, elsewhere})
        EXPECT_EQ(shareFailureOf([&] {
                      Client::changePage({Client::intakeRecord(intake, zone), bad}, scopeA, zone);
                  }),
                  shareFailure(Case::invalidRecord));
}

TEST(ShareCompanionCloudRecords, CapabilitiesOfAnotherSchemaAreAbsent)
{
    CloudRecord record = Client::capabilityRecord(
        {macM, 2, Date(3)},
        CloudRecord(QLatin1String(Client::capabilityRecordType), {nameOf(Client::capabilityPrefix, macM), zone}));
    EXPECT_EQ(Client::capability(record), (ShareCompanionCapability{macM, 2, Date(3)}));
    // Protocol version 2 decodes normally but does not count as supporting intake, so reading a
    // capability and being able to use it are separate questions.
    EXPECT_FALSE(Client::capability(record)->supportsIntake());
    record.setField(QStringLiteral("protocolVersion"), qint64(-1));
    EXPECT_EQ(shareFailureOf([&] { Client::capability(record); }), shareFailure(Case::invalidRecord));
    // The invalid protocolVersion of -1 is still in the record. Getting nullopt instead of a
    // failure shows that the schema is judged first and that the remaining fields are not
    // validated for a foreign one.
    record.removeField(QStringLiteral("schema"));
    EXPECT_EQ(Client::capability(record), std::nullopt);
}

// The first terminal stored for an intake stands. A later retirement with another reason and time
// writes the tombstone again but leaves the stored terminal out, so one record results instead of
// two.
TEST(ShareCompanionCloudRecords, RetirementRecordsKeepAStoredTerminal)
{
    const ShareCompanionIntake intake = intakeOf(intakeNumber(1));
    const CloudRecord stored = Client::terminalRecord(terminalOf(intake), zone);
    const std::vector<CloudRecord> records
        = Client::retirementRecords(terminalOf(intake, ShareCompanionTerminal::Reason::expired, 5), {stored}, zone);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].recordID().recordName, nameOf(Client::intakePrefix, intake.id()));
    EXPECT_EQ(records[0].int64Field(QStringLiteral("retired")), 1);
    // A record of another type already sits under the intake's name; retirement refuses to
    // overwrite it.
    CloudRecord wrongType(QStringLiteral("Other"), {nameOf(Client::intakePrefix, intake.id()), zone});
    EXPECT_EQ(shareFailureOf([&] { Client::retirementRecords(terminalOf(intake), {wrongType}, zone); }),
              shareFailure(Case::identityConflict));
}

}  // namespace
}  // namespace pellora::test
