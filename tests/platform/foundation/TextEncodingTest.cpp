/*
 * Checks how charset labels become TextEncoding objects and how those convert between bytes and
 * QString. Conversion is strict both ways: bytes or characters that have no exact counterpart give
 * nullopt, not a replacement character. The tests resolve an encoding by name or take the shared
 * utf8() one, then call decode or encode and compare the optional result, so a refusal stays
 * distinct from empty text.
 */
#include "platform/foundation/TextEncoding.h"

#include <gtest/gtest.h>

using pellora::TextEncoding;

// The lookup ignores case and knows aliases, but the label must match as a whole. Quotes, outer
// spaces or a trailing parameter make it fail, so a caller has to strip them first.
TEST(TextEncodingTest, ResolvesKnownNamesOnly)
{
    for (const char* name : {"UTF-8", "utf-8", "UTF8", "Shift_JIS", "shift_jis", "EUC-JP", "windows-1252", "ISO-8859-1",
                             "latin1", "GB18030", "Big5", "EUC-KR", "ISO-2022-JP", "UTF-16LE"}) {
        EXPECT_TRUE(TextEncoding::fromName(QString::fromLatin1(name)).has_value()) << name;
    }
    for (const char* name : {"", "no-such-charset", "'utf-8'", "\"utf-8\"", " utf-8", "utf-8 ", "utf-8,version=1"})
        EXPECT_FALSE(TextEncoding::fromName(QString::fromLatin1(name)).has_value()) << name;
    // U+2013 is a dash outside Latin-1, so this name has to be built from UTF-16. Folding it to a
    // plain hyphen would turn it into a known name.
    EXPECT_FALSE(TextEncoding::fromName(QString::fromUtf16(u"utf\u20138")).has_value());

    // Aliases collapse to one encoding: different labels compare equal and report the same IANA
    // spelling.
    EXPECT_EQ(*TextEncoding::fromName(u"utf8"), TextEncoding::utf8());
    EXPECT_EQ(TextEncoding::utf8().ianaName(), QStringLiteral("UTF-8"));
    EXPECT_EQ(TextEncoding::fromName(u"latin1")->ianaName(), QStringLiteral("ISO-8859-1"));
    EXPECT_EQ(TextEncoding::fromName(u"sjis")->ianaName(), QStringLiteral("Shift_JIS"));
    EXPECT_EQ(*TextEncoding::fromName(u"cp1252"), TextEncoding::windows1252());
}

TEST(TextEncodingTest, DecodingRefusesInvalidBytes)
{
    const QString ga = QString::fromUtf16(u"\u30AC");
    const struct {
        const char* encoding;
        QByteArray bytes;
        // nullopt marks bytes that must be refused, while empty input succeeds with empty text.
        std::optional<QString> text;
    } cases[] = {
        {"UTF-8", QByteArray("\xE3\x82\xAC"), ga},
        {"UTF-8", QByteArray(""), QString()},
        {"UTF-8",
         QByteArray("\xEF\xBB\xBF"
                    "a"),
         QString(QChar(0xFEFF)) + u'a'},                      // the mark is kept
        {"UTF-8", QByteArray("\xC3\x28"), std::nullopt},      // bad continuation
        {"UTF-8", QByteArray("a\xE3\x82"), std::nullopt},     // cut off at the end
        {"UTF-8", QByteArray("\xC0\xAF"), std::nullopt},      // overlong
        {"UTF-8", QByteArray("\xED\xA0\x80"), std::nullopt},  // encoded surrogate
        {"UTF-8", QByteArray("\xFF"), std::nullopt},
        {"Shift_JIS", QByteArray("\x83\x4B"), ga},
        {"Shift_JIS", QByteArray("a\x83"), std::nullopt},
        {"EUC-JP", QByteArray("\xA5\xAC"), ga},
        {"EUC-JP", QByteArray("\xA5"), std::nullopt},
        {"windows-1252", QByteArray("\x80"), QString::fromUtf16(u"\u20AC")},
        {"windows-1252", QByteArray("\x81"), QString(QChar(0x81))},  // unassigned bytes map to C1 controls
        {"ISO-8859-1", QByteArray("caf\xE9"), QString::fromUtf16(u"caf\u00E9")},
    };
    for (const auto& c : cases) {
        const auto encoding = TextEncoding::fromName(QString::fromLatin1(c.encoding));
        // A fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(encoding) << c.encoding;
        EXPECT_EQ(encoding->decode(c.bytes), c.text) << c.encoding << " " << c.bytes.toHex().toStdString();
    }
}

TEST(TextEncodingTest, EncodingRefusesUnmappedCharacters)
{
    const auto latin1 = *TextEncoding::fromName(u"ISO-8859-1");
    EXPECT_EQ(latin1.encode(QString::fromUtf16(u"caf\u00E9")), QByteArray("caf\xE9"));
    EXPECT_EQ(latin1.encode(QString::fromUtf16(u"\u30AC")), std::nullopt);
    EXPECT_EQ(TextEncoding::utf8().encode(QString::fromUtf16(u"\u30AC")), QByteArray("\xE3\x82\xAC"));
    // A lone surrogate is not a scalar value, so UTF-8 has no form for it and encoding refuses it.
    EXPECT_EQ(TextEncoding::utf8().encode(QString(QChar(0xD800))), std::nullopt);
}
