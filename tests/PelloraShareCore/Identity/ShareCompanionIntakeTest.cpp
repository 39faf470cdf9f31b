/*
 * Tests the intake record that carries a shared page: its canonical payload bytes, its digest, its
 * size limit and its validation. Encoding gives one exact byte form, and decoding accepts nothing
 * but that form, so equal intakes have equal payloads and digests. Several tests therefore encode
 * a good intake, edit the bytes and expect decoding to refuse them. Validation runs both when an
 * intake is constructed and when it is encoded, since setters can change it in between. An
 * oversized intake gives up its page capture at construction.
 */
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"

#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Case = ShareCompanionIntakeError::Case;

// Fixed ids make the payload text exact. They contain hexadecimal letters, so the upper-case rule
// can be seen and then broken by a lower-case edit.
const QUuid intakeID = *Uuid::parse(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const QUuid bookmarkID = *Uuid::parse(u"0C247A3E-6E5F-495A-93FC-E621E1F8C36C");
const QString pageURL = QStringLiteral("https://example.com/a/b");

// Builds an intake that is valid by default, created 20.5 seconds after automaticSince. The
// parameters are the parts that tests vary one at a time.
ShareCompanionIntake makeIntake(const QString& url = pageURL,
                                const std::optional<SharedPageCapture>& capture = std::nullopt,
                                const QString& scope = QStringLiteral("scope-1"),
                                const QString& title = QStringLiteral("Title"))
{
    return ShareCompanionIntake(intakeID, bookmarkID, url, title, capture, Date{731290020.5}, scope, Date{731290000},
                                3);
}

// Returns the error case, or nullopt when nothing is thrown. Exceptions of other types pass
// through and fail the calling test.
template <typename F>
std::optional<Case> failure(F&& f)
{
    try {
        f();
    } catch (const ShareCompanionIntakeError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

CompanionDeviceContext validContext()
{
    return {
        {Uuid::random(), QStringLiteral("Phone")}, QStringLiteral("en"), {{Uuid::random(), QStringLiteral("News")}}};
}

TEST(ShareCompanionIntake, CanonicalPayloadHasSortedKeysUnescapedSlashesAndUpperCaseUUIDs)
{
    const QByteArray payload = makeIntake().encodedPayload();
    // Fields without a value, such as the capture and the target, leave no key behind. A whole
    // date is written without a fraction, and 731290020.5 keeps its half second.
    EXPECT_EQ(
        payload,
        QByteArray("{\"accountScope\":\"scope-1\",\"automaticSince\":731290000,\"bookmarkID\":\"0C247A3E-6E5F-495A-"
                   "93FC-E621E1F8C36C\","
                   "\"controlRevision\":3,\"createdAt\":731290020.5,\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\","
                   "\"title\":\"Title\",\"urlString\":\"https://example.com/a/b\"}"));
    EXPECT_EQ(ShareCompanionIntake::decode(payload), makeIntake());
    // Encoding the decoded intake must give back the same bytes, otherwise a digest could change
    // on the way through.
    EXPECT_EQ(ShareCompanionIntake::decode(payload).encodedPayload(), payload);
    const QString digest = makeIntake().digest();
    EXPECT_EQ(digest.size(), 64);
    EXPECT_EQ(digest, digest.toLower());
    EXPECT_NE(makeIntake(QStringLiteral("https://example.com/a/c")).digest(), digest);
}

TEST(ShareCompanionIntake, NonCanonicalPayloadsAreRefused)
{
    // Most of these edits keep the JSON's meaning and alter just its form: an escaped slash, a
    // space, swapped keys, an explicit null, a lower-case id. Decoding must refuse them all the
    // same, because the digest depends on the exact bytes.
    const QByteArray canonical = makeIntake().encodedPayload();
    QByteArray escapedSlash = canonical;
    escapedSlash.replace("https://example.com/a/b", "https:\\/\\/example.com\\/a\\/b");
    QByteArray spaced = canonical;
    spaced.replace("\"title\":", "\"title\": ");
    QByteArray swapped = canonical;
    swapped.replace("\"accountScope\":\"scope-1\",\"automaticSince\":731290000",
                    "\"automaticSince\":731290000,\"accountScope\":\"scope-1\"");
    QByteArray nullTarget = canonical;
    nullTarget.replace("\"title\":", "\"targetMacID\":null,\"title\":");
    QByteArray lowerUUID = canonical;
    lowerUUID.replace("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    QByteArray extraKey = canonical;
    extraKey.replace("\"urlString\"", "\"unknown\":1,\"urlString\"");
    for (const QByteArray& payload :
         {escapedSlash, spaced, swapped, nullTarget, lowerUUID, extraKey, QByteArray("not json")})
        EXPECT_EQ(failure([&] { ShareCompanionIntake::decode(payload); }), Case::invalidPayload) << payload.constData();
}

TEST(ShareCompanionIntake, PayloadLimitIsExactly128000Bytes)
{
    // Four-byte characters fill the capture; the URL's length then sets the payload size exactly.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A block is 1999 emoji plus its own digit, so it has 2000 characters and no two blocks are
    // alike.
    std::vector<QString> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(emoji.repeated(1999) + QString::number(i));
    const SharedPageCapture capture(QStringLiteral("https://example.com/") + QString(4000, u'c'), std::nullopt,
                                    emoji.repeated(500), emoji.repeated(2000), emoji.repeated(500), std::nullopt,
                                    std::nullopt, emoji.repeated(500), emoji.repeated(8000), blocks);
    const QString base = QStringLiteral("https://example.com/");
    // Each added "p" is one byte in the JSON, so the room left under the limit is exactly the
    // number of letters to append.
    const qsizetype baseline = makeIntake(base, capture).encodedPayload().size();
    const qsizetype padding = ShareCompanionIntake::maximumPayloadBytes - baseline;
    // The capture has to leave some room, but little enough that the padded URL stays below 16000
    // extra letters.
    ASSERT_GT(padding, 0);
    ASSERT_LT(padding, 16000);

    const ShareCompanionIntake fitting = makeIntake(base + QString(padding, u'p'), capture);
    // Without this check the size below could not be put down to an intake that still holds its
    // capture.
    ASSERT_TRUE(fitting.capture().has_value());
    const QByteArray payload = fitting.encodedPayload();
    EXPECT_EQ(payload.size(), 128000);
    EXPECT_EQ(ShareCompanionIntake::decode(payload), fitting);

    // One byte more: the capture is the part given up, and the rest still makes a valid payload.
    const ShareCompanionIntake dropped = makeIntake(base + QString(padding + 1, u'p'), capture);
    EXPECT_FALSE(dropped.capture().has_value());
    EXPECT_NO_THROW(dropped.encodedPayload());

    // The bytes are no JSON either, yet the error is payloadTooLarge: size is tested before the
    // content is parsed.
    EXPECT_EQ(failure([] { ShareCompanionIntake::decode(QByteArray(128001, 'x')); }), Case::payloadTooLarge);
    QByteArray oversized = payload;
    // The space after the opening brace makes the payload both non-canonical and 128001 bytes
    // long, and again the size decides.
    oversized.insert(1, ' ');
    EXPECT_EQ(failure([&] { ShareCompanionIntake::decode(oversized); }), Case::payloadTooLarge);
}

TEST(ShareCompanionIntake, ValidationRules)
{
    // The intake is built inside the call, so a refusal by the constructor counts as well as one
    // by encodedPayload.
    const auto invalid = [](auto build) { return failure([&] { build().encodedPayload(); }) == Case::invalidPayload; };
    EXPECT_TRUE(invalid([] { return makeIntake(QStringLiteral("ftp://example.com/")); }));
    EXPECT_TRUE(invalid([] { return makeIntake(QStringLiteral("https:/path-only")); }));
    EXPECT_TRUE(invalid([] { return makeIntake(QStringLiteral("https://user@example.com/")); }));
    EXPECT_TRUE(invalid([] { return makeIntake(QStringLiteral("https://:secret@example.com/")); }));
    EXPECT_FALSE(invalid([] { return makeIntake(QStringLiteral("HTTPS://example.com/")); }));
    EXPECT_TRUE(invalid([] { return makeIntake(pageURL, {}, QStringLiteral("   ")); }));
    // 1 + 1022 + 1 = 1024 characters pass with their padding, and 1025 do not. The limit is in
    // UTF-8 bytes: the 400 kana letters further down take three bytes each, 1200 in all, and are
    // refused.
    EXPECT_FALSE(invalid([] { return makeIntake(pageURL, {}, QStringLiteral(" ") + QString(1022, u'a') + u' '); }));
    EXPECT_TRUE(invalid([] { return makeIntake(pageURL, {}, QString(1025, u'a')); }));
    EXPECT_TRUE(invalid([] { return makeIntake(pageURL, {}, QString(400, QChar(0x3042))); }));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 500 emoji are 1000 UTF-16 units and 2000 bytes and still pass as a title, so the limit is
    // not 500 units or bytes.
    EXPECT_FALSE(invalid([&] { return makeIntake(pageURL, {}, QStringLiteral("s"), emoji.repeated(500)); }));
    EXPECT_TRUE(invalid([&] { return makeIntake(pageURL, {}, QStringLiteral("s"), emoji.repeated(501)); }));

    // A capture URL with a user name passes the capture's sanitiser but not the payload.
    const SharedPageCapture withUser(std::nullopt, std::nullopt, QStringLiteral("t"), std::nullopt, std::nullopt,
                                     QStringLiteral("https://user@img.example.com/x.png"), std::nullopt, std::nullopt,
                                     std::nullopt, {});
    // Shows that the capture kept the URL; had it been dropped, the refusal below would prove
    // nothing.
    ASSERT_TRUE(withUser.imageURLString().has_value());
    EXPECT_TRUE(invalid([&] { return makeIntake(pageURL, withUser); }));
}

TEST(ShareCompanionIntake, DeviceContextNeedsTargetAndGeneration)
{
    ShareCompanionIntake intake = makeIntake();
    intake.setOwnerGeneration(-1);
    EXPECT_NO_THROW(intake.encodedPayload());  // not looked at without a context
    // From here the generation matters. The first refusal has two causes, no target and a
    // generation of -1; once a target is set, the generation alone is left, and 0 is accepted.
    intake.setDeviceContext(validContext());
    EXPECT_EQ(failure([&] { intake.encodedPayload(); }), Case::invalidPayload);
    intake.setTargetMacID(Uuid::random());
    EXPECT_EQ(failure([&] { intake.encodedPayload(); }), Case::invalidPayload);
    intake.setOwnerGeneration(0);
    const QByteArray payload = intake.encodedPayload();
    EXPECT_EQ(ShareCompanionIntake::decode(payload), intake);
}

TEST(ShareCompanionIntake, DatesMustBeFiniteAndOrdered)
{
    const auto build = [](double created, double since) {
        return ShareCompanionIntake(intakeID, bookmarkID, QStringLiteral("https://e.com/"), QString(), std::nullopt,
                                    Date{created}, QStringLiteral("s"), Date{since}, 0);
    };
    // Creation at the very moment of automaticSince is allowed; a millisecond before it is not.
    EXPECT_NO_THROW(build(100, 100));
    EXPECT_EQ(failure([&] { build(99.999, 100); }), Case::invalidPayload);
    // NaN compares false with any number, so an order test alone would let it through.
    EXPECT_EQ(failure([&] { build(std::nan(""), 100); }), Case::invalidPayload);
}

TEST(ShareCompanionIntake, CaptureChangedByItsSanitiserIsRefused)
{
    const SharedPageCapture capture(std::nullopt, std::nullopt, QStringLiteral("Short"), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
    QByteArray payload = makeIntake(pageURL, capture).encodedPayload();
    // The long title is written straight into the bytes because the capture's constructor could
    // change it first. The intake's own title is "Title", so the pattern matches the capture
    // alone.
    payload.replace("\"title\":\"Short\"", "\"title\":\"" + QByteArray(600, 'x') + "\"");
    EXPECT_EQ(failure([&] { ShareCompanionIntake::decode(payload); }), Case::invalidPayload);
}

}  // namespace
}  // namespace pellora
