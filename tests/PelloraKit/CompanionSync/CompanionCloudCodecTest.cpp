/*
 * Checks how companion records are turned into cloud records and back, and which ones are refused
 * on the way. Encoding derives the record name from the record's key and the phone, and writes a
 * version and a JSON payload. Decoding checks type, zone, name, version, size, content and owner
 * before it returns a value. The helpers make stored records by hand, without encodeRecord, so
 * decoding can be tested with records that encodeRecord would refuse. A refusal has to be the
 * invalidRecord failure, as other failures don't count.
 */
#include "tests/fixtures/PelloraKit/CompanionSyncFixtures.h"

#include "PelloraKit/CompanionSync/CompanionCloudCodec.h"
#include "platform/foundation/Uuid.h"

namespace pellora {
namespace {

using namespace test;
using Transport = CompanionTransportFailure::Case;
namespace Codec = CompanionCloudCodec;

const QString D = Uuid::text(phoneD);

// Imitates a record that came from the server, with a change tag and both fields. The version is a
// qint64 because the codec expects an integer field, and text is refused in a test below.
CloudRecord stored(const QString& name, const QByteArray& payload, const CloudZoneID& zone = Codec::zoneID())
{
    return CloudRecord::stored(Codec::recordType(), CloudRecordID{name, zone}, QStringLiteral("tag-1"),
                               {{QStringLiteral("version"), qint64(1)}, {QStringLiteral("payload"), payload}});
}

// Name and payload come from the codec, but ownership isn't checked here. This lets a test store a
// record under a phone it doesn't belong to.
CloudRecord storedRecord(const CompanionRecord& record, const std::optional<QUuid>& client)
{
    return stored(Codec::recordName(record.recordKey(), client), Codec::encodePayload(record));
}

// Gives true only for invalidRecord. A successful decode and a failure of another case both give
// false, so a test can't pass because of the wrong error.
bool refusedOnDecode(const CloudRecord& record, const std::optional<QUuid>& client)
{
    const auto failure = transportFailureOf([&] { Codec::decodeRecord(record, client); });
    return failure && failure->errorCase() == Transport::invalidRecord;
}

bool refusedOnEncode(const CompanionVersionedRecord& record, const std::optional<QUuid>& client)
{
    const auto failure = transportFailureOf([&] { Codec::encodeRecord(record, client); });
    return failure && failure->errorCase() == Transport::invalidRecord;
}

// A job whose payload is exactly `size` bytes: its text grows by combining marks (two bytes each,
// one character in all), its title by one ASCII character for an odd remainder.
CompanionJob jobWithPayloadOf(qsizetype size)
{
    CompanionJob job = jobOf(phoneD);
    job.input->text = QStringLiteral("x");
    // Measured after the text is cut to "x", so it is the number of bytes still to add. The size
    // asked for must not be below that of this short job. If 5 bytes are missing, the title takes
    // 1 and the text gets 5 / 2 = 2 marks of two bytes each.
    const qsizetype missing = size - Codec::encodePayload(job).size();
    if (missing % 2)
        job.input->title += QLatin1Char('t');
    job.input->text += QString(missing / 2, QChar(0x0301));
    return job;
}

TEST(CompanionCloudCodecTest, NamesRecordsUnderTheirPhone)
{
    const QString jobKey = QStringLiteral("job-") + Uuid::text(requestR);
    const QString statusKey = QStringLiteral("status-") + Uuid::text(macA);
    // A job's name depends on the phone, while a status belongs to a Mac and keeps its bare key
    // with or without a phone.
    EXPECT_EQ(Codec::recordName(jobKey, phoneD), QStringLiteral("client-") + D + QStringLiteral("/") + jobKey);
    EXPECT_EQ(Codec::recordName(statusKey, phoneD), statusKey);
    EXPECT_EQ(Codec::recordName(statusKey, std::nullopt), statusKey);
    EXPECT_EQ(Codec::recordName(QStringLiteral("control"), std::nullopt), QStringLiteral("control"));

    struct Case {
        QString name;
        std::optional<QUuid> client;
        std::optional<QString> key;
    };
    const QString ownName = QStringLiteral("client-") + D + QStringLiteral("/control");
    const QString otherName = QStringLiteral("client-") + Uuid::text(phoneE) + QStringLiteral("/control");
    // Reading a name gives a key only if the name has the form that belongs to this client. With a
    // phone, a bare "control" or another phone's prefix gives nothing. Without a phone, a prefixed
    // name gives nothing. Status names are accepted in both cases.
    for (const Case& c : {
             Case{ownName, phoneD, QStringLiteral("control")},
             Case{otherName, phoneD, std::nullopt},
             Case{QStringLiteral("control"), phoneD, std::nullopt},
             Case{statusKey, phoneD, statusKey},
             Case{ownName, std::nullopt, std::nullopt},
             Case{QStringLiteral("control"), std::nullopt, QStringLiteral("control")},
             Case{statusKey, std::nullopt, statusKey},
         }) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(Codec::recordKey(c.name, c.client), c.key);
    }

    EXPECT_EQ(Codec::clientDeviceID(ownName), phoneD);
    // The id in a name may be in lower case, though recordName writes it as Uuid::text does.
    EXPECT_EQ(Codec::clientDeviceID(ownName.toLower()), phoneD);
    EXPECT_EQ(Codec::clientDeviceID(QStringLiteral("client-") + D), std::nullopt);
    // QUuid itself can parse an id in braces, so the codec has to refuse this form on its own.
    EXPECT_EQ(Codec::clientDeviceID(QStringLiteral("client-{") + D + QStringLiteral("}/control")), std::nullopt);
    EXPECT_EQ(Codec::clientDeviceID(QStringLiteral("control")), std::nullopt);
}

TEST(CompanionCloudCodecTest, EncodesOneRecordPerKindAndReadsItBack)
{
    const std::vector<CompanionRecord> records{phoneControl(phoneD), currentHead(), jobOf(phoneD), resultOf(phoneD),
                                               statusOf()};
    for (const CompanionRecord& record : records) {
        SCOPED_TRACE(record.recordKey().toStdString());
        const CloudRecord encoded = Codec::encodeRecord(CompanionVersionedRecord(record, std::nullopt), phoneD);
        EXPECT_EQ(encoded.recordType(), QStringLiteral("CompanionRecordV1"));
        EXPECT_EQ(encoded.recordID().recordName, Codec::recordName(record.recordKey(), phoneD));
        EXPECT_EQ(encoded.recordID().zoneID, Codec::zoneID());
        EXPECT_EQ(encoded.int64Field(QStringLiteral("version")), 1);
        // The keys are sorted, so equal records give equal bytes whatever order their members were
        // added in.
        EXPECT_EQ(encoded.bytesField(QStringLiteral("payload")), Json::write(record.toJson(), {.sortedKeys = true}));
        EXPECT_EQ(encoded.fields().size(), 2u);

        const CompanionVersionedRecord decoded = Codec::decodeRecord(encoded, phoneD);
        EXPECT_EQ(decoded.value, record);
        // The tag holds the archived system fields of the cloud record. Passing it back to
        // encodeRecord lets a later save refer to this stored version.
        EXPECT_EQ(decoded.tag(), encoded.encodeSystemFields());
    }
    EXPECT_EQ(Codec::zoneID().zoneName, QStringLiteral("PelloraCompanionV2"));
    EXPECT_EQ(Codec::zoneID().ownerName, CloudZoneID::defaultOwnerName());
}

TEST(CompanionCloudCodecTest, PayloadsUpTo128000Bytes)
{
    const CompanionJob largest = jobWithPayloadOf(128000);
    // Confirms that the helper hit the limit exactly. Otherwise the checks here could pass without
    // testing the boundary.
    ASSERT_EQ(Codec::encodePayload(largest).size(), 128000);
    const CloudRecord encoded = Codec::encodeRecord(CompanionVersionedRecord(largest, std::nullopt), phoneD);
    EXPECT_EQ(Codec::decodeRecord(encoded, phoneD).value, CompanionRecord(largest));

    const CompanionJob tooLarge = jobWithPayloadOf(128001);
    // One byte over the limit. The size is taken from the JSON itself, the same form that the
    // payload field was compared with above.
    ASSERT_EQ(Json::write(CompanionRecord(tooLarge).toJson(), {.sortedKeys = true}).size(), 128001);
    EXPECT_TRUE(refusedOnEncode(CompanionVersionedRecord(tooLarge, std::nullopt), phoneD));

    // The reader counts the stored bytes, whatever they hold.
    const QByteArray payload = Codec::encodePayload(jobWithPayloadOf(127999));
    const QString name = Codec::recordName(CompanionRecord(largest).recordKey(), phoneD);
    // One leading space brings 127999 bytes to 128000, which is accepted. A second one makes
    // 128001 and is refused, although white space before JSON doesn't change its meaning.
    EXPECT_NO_THROW(Codec::decodeRecord(stored(name, " " + payload), phoneD));
    EXPECT_TRUE(refusedOnDecode(stored(name, "  " + payload), phoneD));
}

TEST(CompanionCloudCodecTest, DecodeRefusesRecordsThatBreakTheWireForm)
{
    const CompanionRecord job = jobOf(phoneD);
    const QString name = Codec::recordName(job.recordKey(), phoneD);
    const QByteArray payload = Codec::encodePayload(job);
    const auto withFields = [&](std::map<QString, CloudRecordValue> fields) {
        return CloudRecord::stored(Codec::recordType(), CloudRecordID{name, Codec::zoneID()}, QStringLiteral("t"),
                                   std::move(fields));
    };
    // Its payload is a proper job, but its key differs from the one in the record name, and the
    // two must agree.
    CompanionJob otherRequest = jobOf(phoneD, requestR);
    struct Case {
        const char* name;
        CloudRecord record;
    };
    const Case cases[] = {
        {"another type",
         CloudRecord::stored(QStringLiteral("Other"), CloudRecordID{name, Codec::zoneID()}, QStringLiteral("t"),
                             withFields({}).fields())},
        {"another zone name", stored(name, payload, {QStringLiteral("Other"), CloudZoneID::defaultOwnerName()})},
        {"another zone owner", stored(name, payload, {Codec::zoneID().zoneName, QStringLiteral("_someone")})},
        {"version 2", withFields({{QStringLiteral("version"), qint64(2)}, {QStringLiteral("payload"), payload}})},
        {"no version", withFields({{QStringLiteral("payload"), payload}})},
        {"version as text",
         withFields({{QStringLiteral("version"), QStringLiteral("1")}, {QStringLiteral("payload"), payload}})},
        {"no payload", withFields({{QStringLiteral("version"), qint64(1)}})},
        {"payload as text",
         withFields({{QStringLiteral("version"), qint64(1)}, {QStringLiteral("payload"), QString::fromUtf8(payload)}})},
        {"payload not JSON", stored(name, "{\"job\":")},
        {"payload of no record", stored(name, R"({"job":{"_0":{}}})")},
        {"payload of another key", stored(name, Codec::encodePayload(otherRequest))},
        {"under its key without the phone's prefix", stored(job.recordKey(), payload)},
        {"payload of an invalid job",
         stored(name,
                [] {
                    CompanionJob job = jobOf(phoneD);
                    // The payload is still readable and its key is unchanged, so the refusal must
                    // come from validating the job and not from parsing it.
                    job.fingerprint = job.fingerprint.toUpper();
                    return Json::write(CompanionRecord(job).toJson(), {.sortedKeys = true});
                }())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refusedOnDecode(c.record, phoneD));
    }
    // The same name and payload decode without changes, so the refusals above are not caused by
    // the values the cases start from.
    EXPECT_NO_THROW(Codec::decodeRecord(stored(name, payload), phoneD));
}

TEST(CompanionCloudCodecTest, OwnershipBindsRecordsToTheirPhone)
{
    // A result has to name its client, Mac and generation to be stored under a phone. Each of
    // these copies lacks one of them.
    CompanionResult anonymous = resultOf(phoneD);
    anonymous.clientDeviceID.reset();
    CompanionResult withoutMac = resultOf(phoneD);
    withoutMac.macID.reset();
    CompanionResult withoutGeneration = resultOf(phoneD);
    withoutGeneration.ownerGeneration.reset();
    // A job is treated less strictly than a result: without a device context it is still accepted
    // under a phone. Only a job that names another phone is refused.
    CompanionJob phonelessJob = jobOf(std::nullopt);
    struct Case {
        const char* name;
        CompanionRecord record;
        std::optional<QUuid> client;
        bool accepted;
    };
    // The rule works in both directions: a record that names a phone is refused when there is no
    // client, as the control and the result show. Head and status name no phone, so a status
    // passes even under phoneE.
    const Case cases[] = {
        {"own control", phoneControl(phoneD), phoneD, true},
        {"another phone's control", phoneControl(phoneE), phoneD, false},
        {"a phone's control without a phone", phoneControl(phoneD), std::nullopt, false},
        {"control without device context", controlSelecting(), std::nullopt, true},
        {"own job", jobOf(phoneD), phoneD, true},
        {"another phone's job", jobOf(phoneE), phoneD, false},
        {"job without device context", phonelessJob, phoneD, true},
        {"own result", resultOf(phoneD), phoneD, true},
        {"result without its client", anonymous, phoneD, false},
        {"result without its Mac", withoutMac, phoneD, false},
        {"result without its generation", withoutGeneration, phoneD, false},
        {"anonymous result without a phone", anonymous, std::nullopt, true},
        {"a phone's result without a phone", resultOf(phoneD), std::nullopt, false},
        {"head", currentHead(), std::nullopt, true},
        {"status", statusOf(), phoneE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            // The accepted records go through the check alone and through decoding. The refused
            // ones are also tried in encodeRecord, so a mismatch is stopped both when writing and
            // when reading.
            EXPECT_NO_THROW(Codec::validateOwnership(c.record, c.client));
            EXPECT_NO_THROW(Codec::decodeRecord(storedRecord(c.record, c.client), c.client));
        } else {
            EXPECT_TRUE(transportFailureOf([&] { Codec::validateOwnership(c.record, c.client); }));
            EXPECT_TRUE(refusedOnEncode(CompanionVersionedRecord(c.record, std::nullopt), c.client));
            EXPECT_TRUE(refusedOnDecode(storedRecord(c.record, c.client), c.client));
        }
    }
}

// Each record is valid except for one member, and all of them suit phoneD, so ownership can't be
// the cause of the refusal. The loop checks validateRecord by itself and then encodeRecord, which
// must report the same fault as invalidRecord.
TEST(CompanionCloudCodecTest, EncodeRefusesAnInvalidRecordOfEachKind)
{
    CompanionControl control = phoneControl(phoneD);
    control.revision = -1;
    CompanionHead head = currentHead();
    head.generation = -1;
    CompanionJob job = jobOf(phoneD);
    job.input.reset();
    CompanionResult result = resultOf(phoneD);
    result.text = QStringLiteral(" \n ");
    CompanionStatus status = statusOf();
    status.displayName = QString();
    for (const CompanionRecord& record : std::vector<CompanionRecord>{control, head, job, result, status}) {
        SCOPED_TRACE(record.recordKey().toStdString());
        EXPECT_TRUE(transportFailureOf([&] { Codec::validateRecord(record); }));
        EXPECT_TRUE(refusedOnEncode(CompanionVersionedRecord(record, std::nullopt), phoneD));
    }
}

TEST(CompanionCloudCodecTest, ATagMustBeTheServerVersionOfTheSameRecord)
{
    const CompanionRecord job = jobOf(phoneD);
    const CloudRecord server = storedRecord(job, phoneD);
    // With a tag, the record is rebuilt from the archived system fields and keeps the server's id
    // and change tag. The payload is still written from the value passed in.
    const CloudRecord encoded = Codec::encodeRecord(CompanionVersionedRecord(job, server.encodeSystemFields()), phoneD);
    EXPECT_EQ(encoded.recordID(), server.recordID());
    EXPECT_EQ(encoded.recordChangeTag(), QStringLiteral("tag-1"));
    EXPECT_EQ(encoded.bytesField(QStringLiteral("payload")), Codec::encodePayload(job));

    // It has the server record's id, so only its type tells it apart by identity.
    CloudRecord otherType(QStringLiteral("Other"), server.recordID());
    // The tags that can be read belong to something else: a different request, the same job named
    // without the phone's prefix, or another record type. Accepting one would save the job over
    // the wrong record.
    const std::optional<QByteArray> tags[] = {
        QByteArray("garbage"),
        QByteArray(),
        CloudRecord::emptySystemFieldsArchive(),
        storedRecord(jobOf(phoneD, requestR), phoneD).encodeSystemFields(),
        storedRecord(job, std::nullopt).encodeSystemFields(),
        otherType.encodeSystemFields(),
    };
    for (const auto& tag : tags)
        EXPECT_TRUE(refusedOnEncode(CompanionVersionedRecord(job, tag), phoneD)) << tag->toHex().constData();
}

}  // namespace
}  // namespace pellora
