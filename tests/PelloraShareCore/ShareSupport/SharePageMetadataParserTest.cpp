/*
 * Runs small HTML snippets through the metadata parser and checks which title, description, image,
 * address and time it takes from them. The helpers narrow a parse to one field, so most tests are
 * tables of markup and expected value. Parsing works on text that is already decoded; the last
 * test covers the step before it, where decodeHTML picks a charset from the header, the meta tag
 * or a fallback. Many cases pin exact leniencies and refusals, so a stricter HTML reading would
 * fail them.
 */
#include "PelloraShareCore/ShareSupport/SharePageMetadataParser.h"

#include "platform/foundation/TextEncoding.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Parser = SharePageMetadataParser;

// The directory and file name matter: relative image addresses resolve against /articles/.
const QString base = QStringLiteral("https://news.example/articles/today.html");

std::optional<SharePageMetadata> parse(const QString& html, const QString& baseURL = base)
{
    return Parser::parse(html, baseURL);
}

// Gives nullopt both when the page yields no metadata and when the metadata has no title.
std::optional<QString> titleOf(const QString& html)
{
    const auto metadata = parse(html);
    return metadata ? metadata->title : std::nullopt;
}

std::optional<QString> imageOf(const QString& html, const QString& baseURL = base)
{
    // The title element makes sure that parse() has something to return, so nullopt from here
    // means that the image was refused.
    const auto metadata = parse(QStringLiteral("<title>t</title>") + html, baseURL);
    return metadata ? metadata->imageURLString : std::nullopt;
}

TEST(SharePageMetadataParserTest, TitlePreference)
{
    struct Case {
        const char* html;
        std::optional<QString> title;
    };
    // The order is og:title, twitter:title, then the title element, and the first og:title in the
    // page wins. Tag, attribute and property names match in either case, while values may be in
    // double, single or no quotes. White space, including U+00A0, is trimmed and runs become one
    // space. An unclosed title element gives nothing.
    const Case cases[] = {
        // A blank og:title is present: twitter:title is not consulted, the title element is.
        {R"(<meta property="og:title" content="  "><meta name="twitter:title" content="Tw"><title>A  B</title>)",
         QStringLiteral("A B")},
        {R"(<meta name="twitter:title" content="Tw"><title>Element</title>)", QStringLiteral("Tw")},
        {R"(<META PROPERTY="OG:TITLE" CONTENT="Upper"><meta property="og:title" content="Second">)",
         QStringLiteral("Upper")},
        {"<title>\n\t Spaced \r\n  out\u00a0 </title>", QStringLiteral("Spaced out")},
        {"<TITLE lang=en>Fish &amp; Chips</Title >", QStringLiteral("Fish & Chips")},
        {"<title>Never closed", std::nullopt},
        {"<titles>no</titles>", std::nullopt},
        {R"(<meta property="og:title">)", std::nullopt},
        // An empty property is present and names nothing, even beside a name.
        {R"(<meta property="" name="og:title" content="Hidden">)", std::nullopt},
        {R"(<meta property='og:title' content=''><title>From element</title>)", QStringLiteral("From element")},
        {R"(<meta property=og:title content=Bare>)", QStringLiteral("Bare")},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleOf(QString::fromUtf8(c.html)), c.title) << c.html;
}

TEST(SharePageMetadataParserTest, EntitiesAreDecodedInOnePass)
{
    const auto metadata
        = parse(QStringLiteral(R"(<meta name="description" content="&amp;lt; &AMP; &#xD800; &#x2014;&nbsp;x">)"));
    ASSERT_TRUE(metadata);
    // "&amp;lt;" becomes "&lt;" and is not decoded again. Names are case-sensitive, so "&AMP;"
    // stays, as does the lone surrogate. The decoded no-break space then becomes a plain space.
    EXPECT_EQ(metadata->pageDescription, QStringLiteral("&lt; &AMP; &#xD800; \u2014 x"));

    // References that are unknown, lack the semicolon or lie above U+10FFFF stay as written,
    // including a number too large for 32 bits. "&#0;" does decode, to U+0000.
    EXPECT_EQ(Parser::decodeEntities(QStringLiteral("a &#39;b&#39; &#x110000; &bogus; &#0; &#99999999999; &copy")),
              QStringLiteral("a 'b' &#x110000; &bogus; ") + QChar(0) + QStringLiteral(" &#99999999999; &copy"));
    EXPECT_EQ(Parser::decodeEntities(QStringLiteral("&#X41;&hellip;&yen;")), QStringLiteral("A\u2026\u00a5"));
}

TEST(SharePageMetadataParserTest, DescriptionAndOtherFields)
{
    // The rel attribute is a list of words compared without case, so canonical counts beside
    // Alternate. The href has its entities decoded and is resolved against the page address.
    const auto metadata = parse(QStringLiteral(
        R"(<meta name="twitter:description" content="second"><meta property="og:site_name" content=" Site ">)"
        R"(<meta property="article:published_time" content=" 2024-05-01T10:00:00+09:00 ">)"
        R"(<link rel="Alternate CANONICAL" href="/canonical?a=1&amp;b=2">)"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->pageDescription, QStringLiteral("second"));
    EXPECT_EQ(metadata->siteName, QStringLiteral("Site"));
    EXPECT_EQ(metadata->publishedTime, QStringLiteral("2024-05-01T10:00:00+09:00"));
    EXPECT_EQ(metadata->canonicalURLString, QStringLiteral("https://news.example/canonical?a=1&b=2"));

    // og:url wins over the canonical link although it comes later in the page.
    const auto withOgURL = parse(
        QStringLiteral(R"(<title>t</title><link rel="canonical" href="https://a.example/"><meta property="og:url")"
                       R"( content="https://b.example/">)"));
    EXPECT_EQ(withOgURL->canonicalURLString, QStringLiteral("https://b.example/"));
}

TEST(SharePageMetadataParserTest, ImagesResolveToWebAddresses)
{
    struct Case {
        const char* html;
        std::optional<QString> image;
    };
    // The first image property present decides: an ftp secure_url is refused and the usable
    // og:image beside it is not tried. Relative forms resolve against the page, so "../img/a.png"
    // leaves /articles/ and gives /img/a.png. Addresses that are already absolute keep their
    // capitals. Other schemes, an empty host and an inner space are refused.
    const Case cases[] = {
        {R"(<meta property="og:image:secure_url" content="ftp://x/y"><meta property="og:image" content="https://ok/i">)",
         std::nullopt},
        {R"(<meta property="og:image" content="//cdn.ex/i.jpg">)", QStringLiteral("https://cdn.ex/i.jpg")},
        {R"(<meta property="og:image" content="../img/a.png">)", QStringLiteral("https://news.example/img/a.png")},
        {R"(<meta property="og:image" content="/b.png">)", QStringLiteral("https://news.example/b.png")},
        {R"(<meta name="twitter:image:src" content="HTTP://Cdn.Example/C.png">)",
         QStringLiteral("HTTP://Cdn.Example/C.png")},
        {R"(<meta property="og:image" content="javascript:void">)", std::nullopt},
        {R"(<meta property="og:image" content="https:///nohost">)", std::nullopt},
        {R"(<meta property="og:image" content=" has space.png ">)", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(imageOf(QString::fromUtf8(c.html)), c.image) << c.html;
}

TEST(SharePageMetadataParserTest, OnlyTheHeadIsRead)
{
    EXPECT_EQ(titleOf(QStringLiteral("<head></HEAD><title>In body</title>")), std::nullopt);
    EXPECT_EQ(titleOf(QStringLiteral("<BODY><title>In body</title>")), std::nullopt);
    // Whichever marker comes first ends the head, and a title before it still counts.
    EXPECT_EQ(titleOf(QStringLiteral("<title>Head</title><body></head>")), QStringLiteral("Head"));

    // Without either marker, the first 524,288 characters count.
    const QString filler(Parser::maximumHTMLCharacters - 20, u'x');
    // The filler leaves 20 characters. This title element takes 17 and fits, while the extra x's
    // below push the closing tag past the limit.
    EXPECT_EQ(titleOf(filler + QStringLiteral("<title>in</title>")), QStringLiteral("in"));
    EXPECT_EQ(titleOf(filler + QStringLiteral("xxxxxxxxxxxxxx<title>out</title>")), std::nullopt);
}

TEST(SharePageMetadataParserTest, OnlyASiteNameCanonicalOrTimeIsNothing)
{
    // These fields are extras: without a title, description or image the whole result is nullopt,
    // not metadata with gaps.
    EXPECT_EQ(parse(QStringLiteral(R"(<meta property="og:site_name" content="Site">)"
                                   R"(<meta property="og:url" content="https://a/"><meta property=)"
                                   R"("article:published_time" content="today">)")),
              std::nullopt);
}

TEST(SharePageMetadataParserTest, AQuotedGreaterThanEndsTheTag)
{
    // The tag ends at the ">" inside the quotes, so its property attribute is never read and the
    // title element supplies the text.
    EXPECT_EQ(titleOf(QStringLiteral(R"(<meta content="a>b" property="og:title"><title>T</title>)")),
              QStringLiteral("T"));
}

TEST(SharePageMetadataParserTest, CharsetChoice)
{
    const QByteArray sjisMeta = QByteArray("<meta charset=\"Shift_JIS\"><title>") + QByteArray("\x93\xfa\x96\x7b", 4)
        + QByteArray("\x87\x40", 2) + "</title>";
    // 日本 and the NEC extension's circled one.
    const QString japanese = QStringLiteral("<meta charset=\"Shift_JIS\"><title>\u65e5\u672c\u2460</title>");
    // The meta label, a header label in capitals and a padded windows-31j label must all lead to
    // the same decoder, which has to know the NEC extension.
    EXPECT_EQ(Parser::decodeHTML(sjisMeta, std::nullopt), japanese);
    EXPECT_EQ(Parser::decodeHTML(sjisMeta, QStringLiteral("SHIFT_JIS")), japanese);
    EXPECT_EQ(Parser::decodeHTML(sjisMeta, QStringLiteral(" windows-31j ")), japanese);
    // A header charset that nothing maps wins over the meta tag: UTF-8 with replacements.
    EXPECT_EQ(Parser::decodeHTML(sjisMeta, QStringLiteral("bogus")), QString::fromUtf8(sjisMeta));
    EXPECT_TRUE(Parser::decodeHTML(sjisMeta, QStringLiteral("bogus")).contains(QChar(0xFFFD)));

    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(Parser::decodeHTML(QByteArray("a\xff"
                                            "b"),
                                 QStringLiteral("utf-8")),
              QStringLiteral("a\ufffdb"));
    const QByteArray latin = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">caf\xe9";
    // The charset is also found inside the content attribute of an http-equiv tag.
    EXPECT_TRUE(Parser::decodeHTML(latin, std::nullopt).endsWith(QStringLiteral("caf\u00e9")));

    // A meta charset beyond the first 8,192 bytes is not seen.
    const QByteArray late = QByteArray(8192, ' ') + "<meta charset=\"iso-8859-1\">caf\xe9";
    // The tag starts right after the 8,192 spaces, so its first byte is already outside the
    // searched part.
    EXPECT_EQ(Parser::sniffedCharset(late), std::nullopt);
    EXPECT_EQ(Parser::sniffedCharset(latin), QStringLiteral("iso-8859-1"));
}

}  // namespace
}  // namespace pellora
