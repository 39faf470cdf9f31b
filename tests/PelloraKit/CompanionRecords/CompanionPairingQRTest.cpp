/*
 * Checks the text carried by a pairing QR code, both written and read back. Reading goes through
 * stages: the byte size first, then the JSON, then the display name. Size and name problems
 * surface as CompanionPairingFailure with invalidCode, while malformed or incomplete JSON surfaces
 * as a DecodingError. The two helpers build payloads and turn a refusal into a value that can be
 * compared.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"

namespace pellora {
namespace {

using namespace test;

// Gives nullopt when the payload is accepted. Only CompanionPairingFailure is caught; a
// DecodingError would escape and fail the calling test, which keeps the two kinds of error apart.
std::optional<CompanionPairingFailure::Case> pairingRefusal(const QString& payload)
{
    try {
        CompanionPairingQR::fromPayloadString(payload);
    } catch (const CompanionPairingFailure& failure) {
        return failure.errorCase();
    }
    return std::nullopt;
}

// The name is pasted in without JSON escaping, so it must not contain quotes, backslashes or
// control characters.
QString payloadWithName(const QString& name)
{
    return QStringLiteral(
               R"({"displayName":"%1","macID":"2c2c2c2c-0000-4000-8000-00000000002c","nonce":"5F5F5F5F-0000-4000-8000-00000000005F"})")
        .arg(name);
}

TEST(CompanionPairingQRTest, PayloadIsSortedCompactJson)
{
    const CompanionPairingQR qr{macA, QStringLiteral("Mac \"Studio\""), operationA};
    EXPECT_EQ(qr.payloadString(),
              QStringLiteral(R"({"displayName":"Mac \"Studio\"","macID":"2C2C2C2C-0000-4000-8000-00000000002C",)"
                             R"("nonce":"5F5F5F5F-0000-4000-8000-00000000005F"})"));
    EXPECT_EQ(CompanionPairingQR::fromPayloadString(qr.payloadString()), qr);
}

TEST(CompanionPairingQRTest, ByteLimitIsCheckedBeforeJson)
{
    const QString base = payloadWithName(QString());
    // Each n takes one byte in UTF-8, so filling the remaining room lands exactly on 1024 bytes.
    const qsizetype room = 1024 - base.toUtf8().size();
    const QString exact = payloadWithName(QString(room, u'n'));
    ASSERT_EQ(exact.toUtf8().size(), 1024);
    // 1024 bytes pass the size test; this display name is then too long by character count.
    EXPECT_EQ(pairingRefusal(exact), CompanionPairingFailure::Case::invalidCode);
    // Trailing spaces are legal JSON whitespace, so this payload reaches the limit with a short
    // name and must decode.
    const QString padded = payloadWithName(QStringLiteral("Mac"))
        + QString(1024 - payloadWithName(QStringLiteral("Mac")).toUtf8().size(), u' ');
    ASSERT_EQ(padded.toUtf8().size(), 1024);
    EXPECT_EQ(CompanionPairingQR::fromPayloadString(padded).displayName, QStringLiteral("Mac"));
    // 1025 bytes of garbage: refused as a code, not as JSON.
    EXPECT_EQ(pairingRefusal(QString(1025, u'{')), CompanionPairingFailure::Case::invalidCode);
}

TEST(CompanionPairingQRTest, DisplayNameLimits)
{
    // One emoji is two UTF-16 units and four UTF-8 bytes. Eighty of them, 160 units, are accepted,
    // so the limit of 80 counts whole characters and not QString::size().
    const QString emoji = QStringLiteral("\U0001F600");
    EXPECT_EQ(CompanionPairingQR::fromPayloadString(payloadWithName(emoji.repeated(80))).displayName,
              emoji.repeated(80));
    EXPECT_EQ(pairingRefusal(payloadWithName(emoji.repeated(81))), CompanionPairingFailure::Case::invalidCode);
    EXPECT_EQ(pairingRefusal(payloadWithName(QString())), CompanionPairingFailure::Case::invalidCode);
    // The name is not trimmed: a single space counts as non-empty and is kept as it is.
    EXPECT_EQ(CompanionPairingQR::fromPayloadString(payloadWithName(QStringLiteral(" "))).displayName,
              QStringLiteral(" "));
}

TEST(CompanionPairingQRTest, DecodingErrorsPassThrough)
{
    const auto missingNonce = decodingError([] {
        CompanionPairingQR::fromPayloadString(
            QStringLiteral(R"({"displayName":"Mac","macID":"2C2C2C2C-0000-4000-8000-00000000002C"})"));
    });
    ASSERT_TRUE(missingNonce);
    // The error case tells a missing key apart from text that is not JSON at all.
    EXPECT_EQ(missingNonce->errorCase(), DecodingError::Case::keyNotFound);
    EXPECT_TRUE(decodingError([] { CompanionPairingQR::fromPayloadString(QStringLiteral("not json")); }));
    EXPECT_TRUE(decodingError([] { CompanionPairingQR::fromPayloadString(QStringLiteral("[1]")); }));
}

}  // namespace
}  // namespace pellora
