/*
 * Checks how records and change tokens survive being turned into bytes and read back, and how a
 * record answers for its fields. The archive decoders have three outcomes that callers must keep
 * apart: a value, an empty optional for an archive that holds nothing, and a thrown
 * CloudArchiveError for bytes that are not a valid archive. Field contents travel separately from
 * the system fields, through encodeFields and decodeFields. Everything runs in memory, with no
 * container or account.
 */
#include "platform/cloud/CloudRecord.h"
#include "platform/cloud/CloudArchiveError.h"
#include "platform/cloud/CloudServerChangeToken.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {

// The record starts with a change tag but no fields, so a field seen later in a test was put there
// by that test.
CloudRecord sampleRecord()
{
    CloudRecord record
        = CloudRecord::stored(QStringLiteral("CompanionRecordV1"),
                              CloudRecordID{QStringLiteral("client-ABC/job-1"),
                                            CloudZoneID{QStringLiteral("Zone"), CloudZoneID::defaultOwnerName()}},
                              QStringLiteral("tag42"), {});
    return record;
}

}  // namespace

TEST(CloudRecordTest, SystemFieldsRebuildTheSameIdTypeAndTagWithoutFields)
{
    CloudRecord record = sampleRecord();
    // Without a field set here, the check that the rebuilt record has none would prove nothing
    // about what the archive leaves out.
    record.setField(QStringLiteral("payload"), QByteArray("{}"));
    const auto rebuilt = CloudRecord::fromSystemFields(record.encodeSystemFields());
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(rebuilt->recordID(), record.recordID());
    EXPECT_EQ(rebuilt->recordType(), record.recordType());
    EXPECT_EQ(rebuilt->recordChangeTag(), QStringLiteral("tag42"));
    EXPECT_TRUE(rebuilt->fields().empty());
    EXPECT_TRUE(rebuilt->changedKeys().empty());
}

TEST(CloudRecordTest, ArchivesTellErrorNothingAndValueApart)
{
    const QByteArray recordArchive = sampleRecord().encodeSystemFields();
    const QByteArray tokenArchive
        = CloudServerChangeToken(CloudZoneID{QStringLiteral("Zone"), CloudZoneID::defaultOwnerName()},
                                 QUuid::createUuid(), 7)
              .encoded();
    enum class Expect { value, nothing, error };
    struct Case {
        const char* name;
        QByteArray recordBytes;
        QByteArray tokenBytes;
        Expect expect;
    };
    // Each row feeds both decoders with the same kind of damage. The last row hands each decoder
    // the other's intact archive, so a decoder must recognise its own kind and not merely
    // well-formed bytes.
    const Case cases[] = {
        {"archive", recordArchive, tokenArchive, Expect::value},
        {"archive of nothing", CloudRecord::emptySystemFieldsArchive(), CloudServerChangeToken::emptyArchive(),
         Expect::nothing},
        {"empty bytes", QByteArray(), QByteArray(), Expect::error},
        {"garbage", QByteArray("not an archive"), QByteArray("not an archive"), Expect::error},
        {"truncated", recordArchive.left(recordArchive.size() - 3), tokenArchive.left(tokenArchive.size() - 3),
         Expect::error},
        {"trailing bytes", recordArchive + "x", tokenArchive + "x", Expect::error},
        {"swapped kinds", tokenArchive, recordArchive, Expect::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expect == Expect::error) {
            EXPECT_THROW(CloudRecord::fromSystemFields(c.recordBytes), CloudArchiveError);
            EXPECT_THROW(CloudServerChangeToken::decode(c.tokenBytes), CloudArchiveError);
        } else {
            EXPECT_EQ(CloudRecord::fromSystemFields(c.recordBytes).has_value(), c.expect == Expect::value);
            EXPECT_EQ(CloudServerChangeToken::decode(c.tokenBytes).has_value(), c.expect == Expect::value);
        }
    }
}

TEST(CloudRecordTest, TokenRoundTripsZoneIncarnationAndSequence)
{
    // The sequence is beyond the 32-bit range (4294967295), and the zone name contains a slash, so
    // narrowing the number or splitting the name at a separator would show up.
    const CloudServerChangeToken token(CloudZoneID{QStringLiteral("Zone/x"), QStringLiteral("owner")},
                                       QUuid::createUuid(), 1234567890123);
    EXPECT_EQ(CloudServerChangeToken::decode(token.encoded()), token);
}

TEST(CloudRecordTest, FieldBlobKeepsEveryTypeExactly)
{
    // The values sit where a careless encoding loses something. The smallest qint64 is written as
    // a subtraction because its magnitude does not fit a signed literal, the explicit length 3
    // keeps the leading zero byte, and 0.1 + 0.2 differs from 0.3 only in its last digits.
    const std::map<QString, CloudRecordValue> fields{
        {QStringLiteral("int"), qint64(-9223372036854775807LL - 1)},
        {QStringLiteral("string"), QStringLiteral("Grüße \"'; DROP TABLE records; --")},
        {QStringLiteral("bytes"), QByteArray("\0\x01\xff", 3)},
        {QStringLiteral("emptyBytes"), QByteArray("")},
        {QStringLiteral("date"), Date(0.1 + 0.2)},
    };
    EXPECT_EQ(CloudRecord::decodeFields(CloudRecord::encodeFields(fields)), fields);
    // The length 5 is needed: without it the array would end at the first zero byte and hold one
    // byte.
    EXPECT_THROW(CloudRecord::decodeFields(QByteArray("\x01\x00\x00\x00\x05", 5)), CloudArchiveError);
}

TEST(CloudRecordTest, TypedAccessorsAnswerOnlyForTheirType)
{
    CloudRecord record = sampleRecord();
    // Text that looks like a number must still not be converted when read as an integer.
    record.setField(QStringLiteral("version"), QStringLiteral("1"));
    EXPECT_FALSE(record.int64Field(QStringLiteral("version")).has_value());
    EXPECT_EQ(record.stringField(QStringLiteral("version")), QStringLiteral("1"));
    record.removeField(QStringLiteral("version"));
    EXPECT_FALSE(record.field(QStringLiteral("version")).has_value());
    // Removing a field drops its value but must leave its key among the changed ones.
    EXPECT_EQ(record.changedKeys().count(QStringLiteral("version")), 1u);
}
