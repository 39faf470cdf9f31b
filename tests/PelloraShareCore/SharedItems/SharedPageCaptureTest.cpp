/*
 * Tests how page captures are cleaned and decoded. The static sanitisers trim, filter and cap
 * single values. SharedPageCaptureDecoder builds a capture from a loosely typed dictionary and
 * skips values of the wrong type, whereas the JSON form rejects them with a DecodingError.
 */
#include "PelloraShareCore/SharedItems/SharedPageCapture.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonCoding.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using S = SharedPageCapture;

TEST(SharedPageCapture, UrlSanitiser)
{
    EXPECT_EQ(S::sanitizedURLString(QStringLiteral("   ")), std::nullopt);
    // The scheme is matched without regard to case, but the text keeps its own spelling; only the
    // outer whitespace goes.
    EXPECT_EQ(S::sanitizedURLString(QStringLiteral("  HTTPS://Example.com/A  ")),
              QStringLiteral("HTTPS://Example.com/A"));
    EXPECT_EQ(S::sanitizedURLString(QStringLiteral("ftp://example.com/")), std::nullopt);
    EXPECT_EQ(S::sanitizedURLString(QStringLiteral("mailto:a@example.com")), std::nullopt);
    // A single slash leaves the URL without a host, so it is refused despite its scheme.
    EXPECT_EQ(S::sanitizedURLString(QStringLiteral("https:/path")), std::nullopt);
    const QString longURL = QStringLiteral("https://example.com/") + QString(5000, u'a');
    // The URL has 20 + 5000 characters and is cut to 4096, not refused.
    EXPECT_EQ(S::sanitizedURLString(longURL)->size(), 4096);
}

TEST(SharedPageCapture, TextAndBlockSanitisers)
{
    EXPECT_EQ(S::sanitizedText(QString(501, u'x'), 500)->size(), 500);
    EXPECT_EQ(S::sanitizedText(QStringLiteral(" \t\n"), 500), std::nullopt);
    // Blocks are trimmed before they are compared, so "  a " and "a" count as duplicates; empty
    // blocks are dropped and the order stays.
    EXPECT_EQ(S::sanitizedTextBlocks({QStringLiteral("  a "), QStringLiteral("a"), QString(), QStringLiteral("b")}),
              (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    std::vector<QString> many;
    for (int i = 0; i < 250; ++i)
        many.push_back(QString::number(i));
    // The 250 numbers all differ, so it is the limit on the number of blocks that stops at 200.
    EXPECT_EQ(S::sanitizedTextBlocks(many).size(), 200u);
    std::vector<QString> large;
    for (int i = 0; i < 20; ++i)
        large.push_back(QString(1999, u'x') + QChar(u'A' + i));
    // Each block has 2000 characters and differs only in its last one. Eight blocks make 16000
    // characters, so a limit on the total text applies long before the limit of 200 blocks.
    EXPECT_EQ(S::sanitizedTextBlocks(large).size(), 8u);
}

TEST(SharedPageCapture, DictionaryDecoding)
{
    EXPECT_EQ(SharedPageCaptureDecoder::capture(std::nullopt), std::nullopt);
    EXPECT_EQ(SharedPageCaptureDecoder::capture(QVariant(QStringLiteral("x"))), std::nullopt);
    const QVariantMap onlyURL{{QStringLiteral("url"), QStringLiteral("https://e.com/")},
                              {QStringLiteral("siteName"), QStringLiteral("E")}};
    // A URL and a site name alone do not make a capture, while a favicon URL alone does.
    EXPECT_EQ(SharedPageCaptureDecoder::capture(QVariant(onlyURL)), std::nullopt);
    const QVariantMap favicon{{QStringLiteral("faviconURL"), QStringLiteral("https://e.com/f.ico")}};
    EXPECT_TRUE(SharedPageCaptureDecoder::capture(QVariant(favicon)).has_value());

    // The number 42 counts as a missing title, the 7 is left out of the blocks, and description
    // takes precedence over pageDescription.
    const QVariantMap page{
        {QStringLiteral("url"), QStringLiteral("https://e.com/a")},
        {QStringLiteral("title"), 42},
        {QStringLiteral("description"), QStringLiteral("About")},
        {QStringLiteral("pageDescription"), QStringLiteral("ignored")},
        {QStringLiteral("textBlocks"), QVariantList{QStringLiteral("one"), 7, QStringLiteral("two")}}};
    const auto direct = SharedPageCaptureDecoder::capture(QVariant(page));
    // ASSERT ends the test here on failure, before the optional is dereferenced below.
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->title(), std::nullopt);
    EXPECT_EQ(direct->pageDescription(), QStringLiteral("About"));
    EXPECT_EQ(direct->textBlocks(), (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two")}));
    const QVariantMap wrapped{{QString::fromLatin1(SharedPageCaptureDecoder::preprocessingResultsKey), page}};
    // A page nested under the preprocessing key decodes to the same capture as the bare page.
    EXPECT_EQ(SharedPageCaptureDecoder::capture(QVariant(wrapped)), direct);
}

TEST(SharedPageCapture, KeyedForm)
{
    const S textOnly(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, QStringLiteral("Body"), {});
    const QByteArray bytes = Json::encode(textOnly, {.sortedKeys = true});
    // Empty optionals are left out, but an empty block list is still written.
    EXPECT_EQ(bytes, QByteArray(R"({"text":"Body","textBlocks":[]})"));
    EXPECT_EQ(Json::decode<S>(bytes), textOnly);
    EXPECT_THROW(Json::decode<S>(R"({"title":5})"), DecodingError);
    // A null list is accepted, and decoded text is trimmed as well.
    EXPECT_EQ(Json::decode<S>(R"({"title":"  spaced  ","textBlocks":null})").title(), QStringLiteral("spaced"));
}

}  // namespace
}  // namespace pellora
