/*
 * Checks label lookup, byte conversion and the meta-declaration rule for web text encodings. The
 * label test walks the shipped JSON table and compares it with what forLabel() and all() report,
 * so the table acts as the reference and the class as the subject. The remaining tests use
 * hand-written cases, where an empty optional stands for an unknown label or for bytes that cannot
 * be converted.
 */
#include "PelloraKit/Extraction/WebTextEncoding.h"
#include "platform/foundation/Json.h"

#include <QFile>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace Qt::StringLiterals;

// The shipped table, read apart from the code under test.
JsonValue shippedTable()
{
    // The directory macro must expand to a string literal, because it is joined to the path at
    // compile time.
    QFile file(QStringLiteral(PELLORA_TEST_SOURCE_DIR "/resources/PelloraKit/EncodingLabels.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return Json::parse(file.readAll());
}

TEST(WebTextEncodingTest, EveryLabelOfTheTableNamesItsEncoding)
{
    QStringList tableNames;
    int labels = 0;
    for (const JsonValue& group : shippedTable()) {
        for (const JsonValue& encoding : group.at("encodings")) {
            const QString name = QString::fromStdString(encoding.at("name").get<std::string>());
            tableNames << name;
            for (const JsonValue& label : encoding.at("labels")) {
                const QString text = QString::fromStdString(label.get<std::string>());
                // Each label is tried as listed, in upper case, and wrapped in the five ASCII
                // whitespace characters: space, tab, line feed, form feed and carriage return. All
                // three spellings must reach the same encoding.
                for (const QString& written : {text, text.toUpper(), QStringLiteral(" \t%1\n\f\r").arg(text)}) {
                    const auto resolved = WebTextEncoding::forLabel(written);
                    ASSERT_TRUE(resolved) << written.toStdString();
                    EXPECT_EQ(resolved->name(), name) << written.toStdString();
                }
                ++labels;
            }
        }
    }
    // Guards against a hollow pass: with an empty table the loops above would run zero times and
    // check nothing.
    EXPECT_GT(labels, 200);
    QStringList names;
    for (const WebTextEncoding& encoding : WebTextEncoding::all()) {
        names << encoding.name();
        // The converters lack only ISO-8859-16.
        EXPECT_EQ(encoding.canConvert(), encoding.name() != QLatin1String("ISO-8859-16"))
            << encoding.name().toStdString();
    }
    // Comparing the lists also fixes the order, so all() must follow the table's sequence with no
    // encoding added, missing or repeated.
    EXPECT_EQ(names, tableNames);
}

// Lookup must fold ASCII letters only. U+212A, the Kelvin sign, becomes "k" under Unicode
// lower-casing and would turn into "koi8-r". Trimming is equally narrow: the no-break space after
// "utf-8" is not ASCII whitespace, so it has to stay and spoil the match.
TEST(WebTextEncodingTest, LabelsTheTableDoesNotListAreUnknown)
{
    // Converter aliases, quoted and padded forms, characters that lower-case into a listed label.
    for (const char16_t* label :
         {u"cp932", u"ibm-970", u"ibm-1383", u"euc-jp-2007", u"x-no-such-charset", u"'utf-8'", u"\"gbk\"", u"utf 8",
          u"", u"  ", u"utf-8\u00a0", u"\u212Aoi8-r", u"gb2312;", u"utf-16\u0130"})
        EXPECT_FALSE(WebTextEncoding::forLabel(label)) << QString::fromUtf16(label).toStdString();
}

struct Conversion {
    const char* label;
    QByteArray bytes;
    // Empty means that the whole conversion fails, with no partial text or replacement characters.
    // It differs from an empty string, which is the successful result for no bytes.
    std::optional<QString> text;
};

TEST(WebTextEncodingTest, EachEncodingConvertsTheRepertoireBrowsersRead)
{
    // Some rows need care when edited. Byte strings with a NUL pass their length, because the
    // constructor would otherwise stop at the first zero. A lone byte is half a UTF-16 unit, so it
    // fails. x-user-defined keeps ASCII and maps high bytes to 0xF700 plus the byte, so 0x80 gives
    // U+F780. The UTF-8 row keeps its byte order mark as U+FEFF, which leaves its removal to the
    // caller.
    const Conversion conversions[] = {
        // GB 2312 labels read GBK, with GB 18030's four-byte sequences and the lone euro byte.
        {.label = "gb2312", .bytes = QByteArray::fromHex("87e58bc38bd6e946"), .text = u"囧嬅嬛镕"_s},
        {.label = "gbk", .bytes = QByteArray::fromHex("81308832"), .text = u"\u00CE"_s},
        {.label = "x-gbk", .bytes = "\x80", .text = u"€"_s},
        {.label = "gb18030", .bytes = QByteArray::fromHex("9439fc36"), .text = u"\U0001F600"_s},
        {.label = "gb18030", .bytes = "\xff", .text = std::nullopt},
        // EUC-KR labels read code page 949 (the extended Hangul included).
        {.label = "euc-kr", .bytes = QByteArray::fromHex("8c63b9e6b0a2c7cf20b1e2bbe7"), .text = u"똠방각하 기사"_s},
        {.label = "ks_c_5601-1987", .bytes = QByteArray::fromHex("c7d1b1b9"), .text = u"한국"_s},
        // Big5 with the Hong Kong supplement.
        {.label = "big5", .bytes = QByteArray::fromHex("8740a440"), .text = u"\u43F0\u4E00"_s},
        {.label = "big5-hkscs", .bytes = QByteArray::fromHex("a3e1"), .text = u"€"_s},
        // Shift_JIS is code page 932, with the NEC and IBM rows; EUC-JP has row 13 and JIS X 0212.
        {.label = "shift_jis", .bytes = QByteArray::fromHex("8740ed40"), .text = u"①纊"_s},
        {.label = "euc-jp", .bytes = QByteArray::fromHex("ada18fb0a1"), .text = u"①丂"_s},
        {.label = "iso-2022-jp", .bytes = "\x1b$BF|\x1b(B", .text = u"日"_s},
        // The latin1 and ASCII labels read windows-1252.
        {.label = "iso-8859-1", .bytes = "\x80\xe9", .text = u"€é"_s},
        {.label = "us-ascii", .bytes = "\x93q\x94", .text = u"“q”"_s},
        {.label = "iso-8859-3", .bytes = "\xa5", .text = std::nullopt},
        {.label = "koi8-r", .bytes = "\xc1\xc2", .text = u"аб"_s},
        {.label = "windows-1251", .bytes = "\xcf\xf0", .text = u"Пр"_s},
        {.label = "x-mac-cyrillic", .bytes = "\xff", .text = u"€"_s},
        {.label = "utf-16", .bytes = QByteArray("a\0b\0", 4), .text = u"ab"_s},
        {.label = "utf-16be", .bytes = QByteArray("\0a", 2), .text = u"a"_s},
        {.label = "utf-16le", .bytes = QByteArray("a", 1), .text = std::nullopt},
        {.label = "x-user-defined", .bytes = "a\x80\xff", .text = u"a\uF780\uF7FF"_s},
        // The labels browsers refuse to read convert nothing.
        {.label = "iso-2022-kr", .bytes = "plain", .text = std::nullopt},
        {.label = "hz-gb-2312", .bytes = "", .text = u""_s},
        {.label = "iso-8859-16", .bytes = "plain", .text = std::nullopt},
        {.label = "utf-8", .bytes = "\xef\xbb\xbf\xe6\x97\xa5", .text = u"\uFEFF日"_s},
    };
    for (const Conversion& c : conversions) {
        const auto encoding = WebTextEncoding::forLabel(QString::fromLatin1(c.label));
        // An unresolved label ends the test at once, since the next line dereferences the result.
        ASSERT_TRUE(encoding) << c.label;
        EXPECT_EQ(encoding->decode(c.bytes), c.text) << c.label << " " << c.bytes.toHex().constData();
    }
}

// A meta element that could be read as ASCII-compatible bytes cannot sit in a UTF-16 document, so
// such a declaration is replaced by UTF-8. x-user-defined becomes windows-1252 in the same step,
// and other encodings pass through: "gb2312" is GBK already by its label.
TEST(WebTextEncodingTest, AMetaDeclarationOfUtf16StandsForUtf8)
{
    const struct {
        const char* label;
        const char* declared;
    } cases[] = {
        {"utf-16", "UTF-8"}, {"utf-16be", "UTF-8"}, {"unicodefffe", "UTF-8"},   {"x-user-defined", "windows-1252"},
        {"gb2312", "GBK"},   {"utf-8", "UTF-8"},    {"latin1", "windows-1252"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebTextEncoding::forLabel(QString::fromLatin1(c.label))->declaredInMeta().name(),
                  QLatin1String(c.declared))
            << c.label;
}

}  // namespace
}  // namespace pellora
