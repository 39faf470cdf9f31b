/*
 * Pins how Uuid reads, writes and makes identifiers, with Qt's QUuid as the type that carries
 * them. A table of near misses fixes the one accepted text form, and a seeded fuzz run then
 * compares parse with a small checker written here. Accepted texts are written back through text,
 * so parse and text are tested as a pair. The byte form is compared with Qt's own RFC 4122 output.
 */
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <set>

using namespace pellora;

TEST(UuidTest, ParseIsStrict)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    // Besides wrong lengths, the table holds refused texts of exactly 36 characters, so a length
    // check alone can't pass: a space in place of the first or last digit, a hyphen one place
    // early, an underscore or plus for a hyphen. The all-zero identifier is accepted, so callers
    // must test the optional and not the value for null.
    const Case cases[] = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", true},   {"e621e1f8-c36c-495a-93fc-0c247a3e6e5f", true},
        {"e621E1F8-c36C-495a-93FC-0c247A3E6E5f", true},   {"00000000-0000-0000-0000-000000000000", true},
        {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true},   {"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", false},
        {"E621E1F8C36C495A93FC0C247A3E6E5F", false},      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F0", false}, {" E621E1F8-C36C-495A-93FC-0C247A3E6E5", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5 ", false},  {"E621E1F8-C36C-495A-93FC_0C247A3E6E5F", false},
        {"E621E1F-8C36C-495A-93FC-0C247A3E6E5F", false},  {"G621E1F8-C36C-495A-93FC-0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5g", false},  {"E621E1F8+C36C-495A-93FC-0C247A3E6E5F", false},
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E５F", false},  // full-width digit
        {"urn:uuid:E621E1F8-C36C-495A-93FC-0C24", false}, {"", false},
    };
    for (const Case& c : cases) {
        const auto parsed = Uuid::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
        if (parsed) {
            // Parsing ignores case but writing doesn't keep it: mixed-case input comes back in
            // capitals.
            EXPECT_EQ(Uuid::text(*parsed), QString::fromUtf8(c.text).toUpper());
        }
    }
}

TEST(UuidTest, TextIsUpperCaseHyphenatedWithoutBraces)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}"));
    EXPECT_EQ(Uuid::text(uuid), QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
}

// Each field's bytes go big-endian: a field swapped or shifted shows in one of these.
TEST(UuidTest, BytesAreThoseOfRfc4122)
{
    // The third identifier has sixteen different bytes, 01 to 10 in hexadecimal, so any two that
    // change places show up. The first two would look the same in any order and cover just the
    // extremes.
    const char* const ids[] = {"00000000-0000-0000-0000-000000000000", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
                               "01020304-0506-0708-090A-0B0C0D0E0F10", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"};
    for (const char* text : ids) {
        const QUuid uuid = *Uuid::parse(QString::fromLatin1(text));
        const auto bytes = Uuid::bytes(uuid);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), uuid.toRfc4122())
            << text;
    }
}

TEST(UuidTest, RandomIsVersionFourAndDistinct)
{
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QUuid uuid = Uuid::random();
        EXPECT_EQ(uuid.version(), QUuid::Random);
        EXPECT_EQ(uuid.variant(), QUuid::DCE);
        seen.insert(Uuid::text(uuid));
    }
    // A version 4 identifier has 122 random bits, so a repeat among 200 means a broken generator
    // and not bad luck.
    EXPECT_EQ(seen.size(), 200u);
}

// Random text of random length, and every truncation and one-character change of a valid
// identifier: parse gives a value only for well-formed text and never crashes.
TEST(UuidTest, FuzzedTextIsAcceptedOnlyWhenWellFormed)
{
    const QString valid = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Valid digits are mixed with near misses such as g, braces and a non-ASCII digit, so a
    // changed text may stay valid or not and both outcomes get tested.
    const QString alphabet = QStringLiteral("0123456789abcdefABCDEFgG-{} \u00e9\u0660\xff");
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(99);
    // Restates the rule without QUuid, so the two sides can't share a mistake. The size test comes
    // first because the loop indexes up to 35.
    auto wellFormed = [](const QString& text) {
        static const QString digits = QStringLiteral("0123456789abcdefABCDEF");
        if (text.size() != 36)
            return false;
        for (qsizetype i = 0; i < 36; ++i) {
            const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen ? text[i] != u'-' : !digits.contains(text[i]))
                return false;
        }
        return true;
    };
    auto check = [&](const QString& text) {
        const auto parsed = Uuid::parse(text);
        // A failed ASSERT leaves just this lambda; the loops below go on with the next text.
        ASSERT_EQ(parsed.has_value(), wellFormed(text)) << text.toStdString();
        if (parsed) {
            EXPECT_EQ(Uuid::text(*parsed), text.toUpper());
        }
    };
    // Runs from the empty string to the full 36 characters, so the last call is the accepted one.
    for (qsizetype length = 0; length <= valid.size(); ++length)
        check(valid.left(length));
    for (int round = 0; round < 5000; ++round) {
        QString changed = valid;
        changed[random.bounded(int(changed.size()))] = alphabet[random.bounded(int(alphabet.size()))];
        check(changed);
        QString noise;
        // Gives 0 to 39 arbitrary UTF-16 units, lone surrogates among them.
        for (int n = int(random.bounded(40)); n > 0; --n)
            noise += QChar(char16_t(random.bounded(0x10000)));
        check(noise);
    }
}
