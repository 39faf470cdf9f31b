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
    const auto windows1252 = TextEncoding::windows1252();
    for (const char* label : {" Latin1 ", "ISO-8859-1", "\tUS-ASCII\n", "ascii", "cp1252", "L1", "x-cp1252",
                              "iso_8859-1:1987", "windows-1252"})
        EXPECT_EQ(PageTextDecoding::encoding(QString::fromLatin1(label)), windows1252) << label;
    EXPECT_EQ(PageTextDecoding::encoding(u"Shift_JIS"), TextEncoding::fromName(u"Shift_JIS"));
    EXPECT_EQ(PageTextDecoding::encoding(u" utf-8 "), TextEncoding::utf8());
    for (const char* label : {"'utf-8'", "\"utf-8\"", "utf 8", "", "  ", "no-such-charset", "utf-8\xc2\xa0"})
        EXPECT_FALSE(PageTextDecoding::encoding(QString::fromUtf8(label))) << label;
    EXPECT_EQ(PageTextDecoding::windows1252Labels.size(), 17u);
    for (std::string_view label : PageTextDecoding::windows1252Labels)
        EXPECT_EQ(PageTextDecoding::encoding(QString::fromLatin1(label.data(), qsizetype(label.size()))), windows1252);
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
