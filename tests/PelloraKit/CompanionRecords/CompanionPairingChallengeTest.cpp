/*
 * Checks how a pairing challenge is made, judged and read, and how typed codes are cleaned up. A
 * challenge has two separate tests: isWellFormed looks at the shape of its fields, while isValid
 * also asks whether it can be used at a given moment. The tests take a good challenge, change one
 * thing in a copy and look at which answer moves. Reading from JSON checks neither, so a caller
 * has to ask afterwards. A short last test covers equality of pairing candidates.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraKit/CompanionRecords/CompanionPairingCandidate.h"
#include "PelloraKit/CompanionRecords/CompanionPairingChallenge.h"

namespace pellora {
namespace {

using namespace test;

// 24 letters and 8 digits make exactly 32 symbols, so five bits select one without bias. I, O, 0
// and 1 are left out, and normalizedCode refuses them.
const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");

TEST(CompanionPairingChallengeTest, MadeChallengeLivesFiveMinutesWithThirtySecondsTolerance)
{
    const Date t(731290020);
    const CompanionPairingChallenge challenge = CompanionPairingChallenge::make(t);
    EXPECT_EQ(challenge.expiresAt, t.addingSeconds(300));
    EXPECT_FALSE(challenge.consumedBy);
    ASSERT_EQ(challenge.code.size(), 10);
    for (const QChar c : challenge.code)
        EXPECT_TRUE(alphabet.contains(c)) << int(c.unicode());
    EXPECT_TRUE(challenge.isWellFormed());

    // The early tolerance is inclusive at -30 s, but the expiry is exclusive: 299.9 s still passes
    // and 300.0 s does not. The tolerance applies only before the issue time and does not extend
    // the expiry.
    for (double offset : {-30.0, 0.0, 299.9})
        EXPECT_TRUE(challenge.isValid(t.addingSeconds(offset))) << offset;
    for (double offset : {-30.1, 300.0})
        EXPECT_FALSE(challenge.isValid(t.addingSeconds(offset))) << offset;

    // Using up a challenge leaves its shape intact, so only isValid turns false, even at the issue
    // time itself.
    CompanionPairingChallenge consumed = challenge;
    consumed.consumedBy = operationA;
    EXPECT_TRUE(consumed.isWellFormed());
    EXPECT_FALSE(consumed.isValid(t));
}

TEST(CompanionPairingChallengeTest, CodeCharactersComeFromTheHighBitsOfEachDraw)
{
    // index = high 64 bits of value * 32, i.e. the top five bits.
    std::vector<quint64> draws;
    // Shifting by 59 leaves i * 3 in the top five bits, and the mask sets all the lower bits to
    // one. The largest value, 27, still fits in five bits. For i = 1 the index is 3, giving D;
    // code that used the low bits would give 9 every time.
    for (quint64 i = 0; i < 10; ++i)
        draws.push_back((i * 3) << 59 | 0x07FFFFFFFFFFFFFFull);
    // Ten draws are supplied for ten characters; an eleventh call would read past the end of the
    // vector.
    size_t next = 0;
    const auto challenge = CompanionPairingChallenge::make(Date(0), [&] { return draws[next++]; });
    QString expected;
    for (quint64 i = 0; i < 10; ++i)
        expected.append(alphabet[qsizetype(i * 3)]);
    EXPECT_EQ(challenge.code, expected);
    // All bits set gives the highest index, 31, which must still land on the last symbol.
    EXPECT_EQ(CompanionPairingChallenge::make(Date(0), [] { return ~0ull; }).code, QString(10, u'9'));
}

TEST(CompanionPairingChallengeTest, WellFormedness)
{
    // The lifetime here is exactly 300 s, the longest accepted; the first malformed case goes over
    // it by a millisecond.
    const CompanionPairingChallenge base{operationA, QStringLiteral("ABCDEFGHJK"), Date(1000), Date(1300),
                                         std::nullopt};
    EXPECT_TRUE(base.isWellFormed());
    struct Case {
        const char* name;
        std::function<void(CompanionPairingChallenge&)> change;
    };
    const std::vector<Case> malformed{
        {"300.001 s", [](auto& c) { c.expiresAt = Date(1300.001); }},
        {"equal times", [](auto& c) { c.expiresAt = c.issuedAt; }},
        {"infinite issue", [](auto& c) { c.issuedAt = Date(-INFINITY); }},
        {"NaN expiry", [](auto& c) { c.expiresAt = Date(NAN); }},
        {"lower-case code", [](auto& c) { c.code = QStringLiteral("abcdefghjk"); }},
        {"hyphenated code", [](auto& c) { c.code = QStringLiteral("ABCDE-FGHJK"); }},
    };
    for (const Case& testCase : malformed) {
        CompanionPairingChallenge challenge = base;
        testCase.change(challenge);
        EXPECT_FALSE(challenge.isWellFormed()) << testCase.name;
    }
}

TEST(CompanionPairingChallengeTest, NormalizedCode)
{
    const QString code = QStringLiteral("ABCDEFGHJK");
    struct Case {
        QString typed;
        std::optional<QString> normalized;
    };
    // Spaces and hyphens are dropped, but a tab or a no-break space is not. The 32-byte limit
    // applies to the text as typed: 10 + 11 + 11 bytes pass, although only ten characters remain.
    // Length is judged after upper-casing, so eight letters and a sharp s become ten characters.
    const std::vector<Case> cases{
        {QStringLiteral("abcde-fghjk"), code},
        {QStringLiteral(" AB CDE FGHJK "), code},
        {QStringLiteral("ABCDEFGHJI"), std::nullopt},
        {QStringLiteral("ABCDEFGHJO"), std::nullopt},
        {QStringLiteral("ABCDEFGHJ0"), std::nullopt},
        {QStringLiteral("ABCDEFGHJ1"), std::nullopt},
        {QStringLiteral("ABCDE\tFGHJK"), std::nullopt},
        {QStringLiteral("ABCDE\u00A0FGHJK"), std::nullopt},
        {QStringLiteral("ABCDEFGHJKL"), std::nullopt},
        {QStringLiteral("ABCDEFGHJ"), std::nullopt},
        {QString(10, u' ') + QStringLiteral("ABCDE-FGHJK") + QString(11, u'-'), code},          // 32 bytes
        {QString(10, u' ') + QStringLiteral("ABCDE-FGHJK") + QString(12, u'-'), std::nullopt},  // 33 bytes
        {QStringLiteral("ABCDEFGHJ\u00C1"), std::nullopt},
        {QStringLiteral("abcdefgh\u00DF"), QStringLiteral("ABCDEFGHSS")},  // full upper-casing
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompanionPairingChallenge::normalizedCode(c.typed), c.normalized) << c.typed.toStdString();
}

TEST(CompanionPairingChallengeTest, JsonForm)
{
    // The half seconds are exact in binary, so the expected text can be compared byte for byte. An
    // unset consumedBy is left out rather than written as null.
    CompanionPairingChallenge challenge{operationA, QStringLiteral("ABCDEFGHJK"), Date(1000.5), Date(1300.5),
                                        std::nullopt};
    EXPECT_EQ(
        encoded(challenge),
        QByteArray(
            R"({"code":"ABCDEFGHJK","expiresAt":1300.5,"issuedAt":1000.5,"nonce":"5F5F5F5F-0000-4000-8000-00000000005F"})"));
    challenge.consumedBy = attemptA;
    EXPECT_EQ(roundTrip(challenge), challenge);

    JsonValue withoutCode = challenge.toJson();
    withoutCode.erase("code");
    EXPECT_TRUE(decodingError([&] { read<CompanionPairingChallenge>(withoutCode); }));
    JsonValue lowerCase = challenge.toJson();
    lowerCase["code"] = "abcdefghjk";
    EXPECT_FALSE(read<CompanionPairingChallenge>(lowerCase).isWellFormed());  // read, not validated
}

TEST(CompanionPairingCandidateTest, CandidatesDifferingInOperationDiffer)
{
    const CompanionPairingCandidate a{CompanionStatus::make(macA, Date(1), QStringLiteral("ready")), 2,
                                      QStringLiteral("scope"), operationA};
    // The copy differs in operationID alone, so a comparison that skipped that field would be
    // caught.
    CompanionPairingCandidate b = a;
    EXPECT_EQ(a, b);
    b.operationID = attemptA;
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace pellora
