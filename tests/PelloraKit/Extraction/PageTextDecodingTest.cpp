#include "PelloraKit/Extraction/PageTextDecoding.h"
#include "tests/fixtures/PelloraKit/PageFetchFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

std::optional<PageFetchError::Case> failure(const QByteArray& body, std::optional<QString> header = std::nullopt)
{
    try {
        PageTextDecoding::decode(body, header);
    } catch (const PageFetchError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

const QByteArray shiftJisText = QByteArray::fromHex("93fa967b8cea");  // 日本語

TEST(PageTextDecodingTest, TheHeaderBeatsTheMetaAndTheMetaBeatsUtf8)
{
    const QByteArray page = "<meta charset=\"utf-8\"><p>" + shiftJisText + "</p>";
    EXPECT_EQ(PageTextDecoding::decode(page, QStringLiteral("Shift_JIS")),
              QStringLiteral("<meta charset=\"utf-8\"><p>日本語</p>"));
    // A header label that does not convert the body gives way to the next candidate.
    const QByteArray utf8Page = "<meta charset=\"utf-8\"><p>\xe6\x97\xa5</p>";
    EXPECT_EQ(PageTextDecoding::decode(utf8Page, QStringLiteral("euc-jp")), QString::fromUtf8(utf8Page));
    // No header: the meta decides; an unknown header label is dropped.
    const QByteArray latin = "<meta charset=ISO-8859-1><p>caf\xe9 \x80</p>";
    EXPECT_EQ(PageTextDecoding::decode(latin, std::nullopt), QStringLiteral("<meta charset=ISO-8859-1><p>café €</p>"));
    EXPECT_EQ(PageTextDecoding::decode(latin, QStringLiteral("x-no-such-charset")),
              QStringLiteral("<meta charset=ISO-8859-1><p>café €</p>"));
    const QByteArray eucJp
        = "<meta http-equiv=Content-Type content='text/html; charset=EUC-JP'>" + QByteArray::fromHex("c6fccbdcb8ec");
    EXPECT_TRUE(PageTextDecoding::decode(eucJp, std::nullopt).endsWith(QStringLiteral("日本語")));
    // A quoted label resolves to nothing: UTF-8 is tried.
    EXPECT_EQ(PageTextDecoding::decode("<meta charset=\"'shift_jis'\">\xe6\x97\xa5", std::nullopt),
              QStringLiteral("<meta charset=\"'shift_jis'\">日"));
    // No byte-order mark is removed.
    EXPECT_EQ(PageTextDecoding::decode("\xef\xbb\xbfhi", std::nullopt), QStringLiteral("\uFEFFhi"));
}

TEST(PageTextDecodingTest, LabelsResolveAfterTrimmingAndLowerCasing)
{
    const auto windows1252 = WebTextEncoding::windows1252();
    for (const char* label : {" Latin1 ", "ISO-8859-1", "\tUS-ASCII\n", "ascii", "cp1252", "L1", "x-cp1252",
                              "iso_8859-1:1987", "windows-1252"})
        EXPECT_EQ(PageTextDecoding::encoding(QString::fromLatin1(label)), windows1252) << label;
    EXPECT_EQ(PageTextDecoding::encoding(u"Shift_JIS")->name(), QStringLiteral("Shift_JIS"));
    EXPECT_EQ(PageTextDecoding::encoding(u" utf-8 "), WebTextEncoding::utf8());
    // Unlisted labels, and the one listed encoding the converters lack.
    for (const char* label :
         {"'utf-8'", "\"utf-8\"", "utf 8", "", "  ", "no-such-charset", "utf-8\xc2\xa0", "cp932", "iso-8859-16"})
        EXPECT_FALSE(PageTextDecoding::encoding(QString::fromUtf8(label))) << label;
    EXPECT_EQ(PageTextDecoding::windows1252Labels.size(), 17u);
    for (std::string_view label : PageTextDecoding::windows1252Labels)
        EXPECT_EQ(PageTextDecoding::encoding(QString::fromLatin1(label.data(), qsizetype(label.size()))), windows1252);
}

// Pages as browsers read them, whichever way they declare their charset.
TEST(PageTextDecodingTest, DeclaredCharsetsReadAsBrowsersReadThem)
{
    // A news page that declares GB 2312 and holds characters only GBK has.
    const QByteArray gbk = QByteArray::fromHex("87e58bc38bd6e946");  // 囧嬅嬛镕
    const QString gbkText = QStringLiteral("<p>囧嬅嬛镕</p>");
    // Code page 949 text labelled EUC-KR; 똠 is one of its extended syllables.
    const QByteArray korean = QByteArray::fromHex("8c63b9e6b0a2c7cf20b1e2bbe7");  // 똠방각하 기사
    const QByteArray asciiEven = "<meta charset=\"utf-16\"><p>Plain.</p>";
    ASSERT_EQ(asciiEven.size() % 2, 0);
    const struct {
        const char* name;
        QByteArray body;
        std::optional<QString> header = std::nullopt;
        QString text;
    } cases[] = {
        {.name = "gb2312 header", .body = "<p>" + gbk + "</p>", .header = "gb2312", .text = gbkText},
        {.name = "gb2312 meta",
         .body = "<meta charset=gb2312><p>" + gbk + "</p>",
         .text = QStringLiteral("<meta charset=gb2312>") + gbkText},
        {.name = "euc-kr header",
         .body = "<p>" + korean + "</p>",
         .header = "euc-kr",
         .text = QStringLiteral("<p>똠방각하 기사</p>")},
        {.name = "euc-kr meta",
         .body = "<meta http-equiv=content-type content=\"text/html; charset=EUC-KR\"><p>" + korean + "</p>",
         .text
         = QStringLiteral("<meta http-equiv=content-type content=\"text/html; charset=EUC-KR\"><p>똠방각하 기사</p>")},
        // A UTF-16 declaration in a meta element reads as UTF-8, whatever the page's length.
        {.name = "utf-16 meta, even", .body = asciiEven, .text = QString::fromLatin1(asciiEven)},
        {.name = "utf-16 meta, odd", .body = asciiEven + " ", .text = QString::fromLatin1(asciiEven + " ")},
        {.name = "utf-16be meta",
         .body = "<meta charset=utf-16be><p>\xe6\x97\xa5</p>",
         .text = QStringLiteral("<meta charset=utf-16be><p>日</p>")},
        // So does x-user-defined as windows-1252.
        {.name = "x-user-defined meta",
         .body = "<meta charset=x-user-defined><p>\x80</p>",
         .text = QStringLiteral("<meta charset=x-user-defined><p>€</p>")},
        // A header label keeps the table's encoding, as in browsers: utf-16 is UTF-16LE.
        {.name = "utf-16 header", .body = QByteArray("<\0p\0>\0", 6), .header = "utf-16", .text = "<p>"},
        // A label browsers refuse to read converts nothing; the next candidate decides.
        {.name = "iso-2022-kr header",
         .body = "<meta charset=utf-8><p>\xe6\x97\xa5</p>",
         .header = "iso-2022-kr",
         .text = QStringLiteral("<meta charset=utf-8><p>日</p>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageTextDecoding::decode(c.body, c.header), c.text) << c.name;
}

TEST(PageTextDecodingTest, Windows1252GivesC1ControlsForItsUndefinedBytes)
{
    EXPECT_EQ(PageTextDecoding::decode("a\x81\x8d\x8f\x90\x9d", QStringLiteral("windows-1252")),
              QStringLiteral("a\u0081\u008d\u008f\u0090\u009d"));
}

TEST(PageTextDecodingTest, Failures)
{
    using C = PageFetchError::Case;
    EXPECT_EQ(failure(""), C::emptyBody);
    EXPECT_EQ(failure("  \r\n\t "), C::emptyBody);
    EXPECT_EQ(failure("\xe3\x80\x80\xc2\x85"), C::emptyBody);  // ideographic space, NEL
    // The first successful conversion decides, even when blank.
    EXPECT_EQ(failure("   ", QStringLiteral("utf-16le")), C::emptyBody);
    EXPECT_EQ(failure("<p>\xff\xfe\xfd</p>"), C::decodingFailed);
    EXPECT_EQ(failure("<p>\xe6\x97</p>"), C::decodingFailed);
    EXPECT_FALSE(failure("<p>\xff</p>", QStringLiteral("latin1")));
}

}  // namespace
}  // namespace pellora
