/*
 * Checks how raw header lines, added one at a time, become named fields, and how length, type and
 * charset are then read from those fields. headOf feeds the lines in order, which matters because
 * a continuation line depends on the field before it.
 */
#include "platform/network/UrlResponseHead.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

UrlResponseHead headOf(std::initializer_list<QByteArrayView> lines)
{
    UrlResponseHead head;
    for (const QByteArrayView line : lines)
        head.addFieldLine(line);
    return head;
}

TEST(UrlResponseHeadTest, LinesBecomeTrimmedFieldsWithFoldedContinuations)
{
    struct Case {
        const char* name;
        std::initializer_list<QByteArrayView> lines;
        std::vector<std::pair<QByteArray, QByteArray>> fields;
    };
    // A line that starts with a blank extends the previous value, trimmed and joined by one space;
    // after an empty value no space is added. Such a line with no field before it is dropped, as
    // is one whose name is blank.
    const Case cases[] = {
        {.name = "line ends of both kinds, or none",
         .lines = {"A: 1\r\n", "B:2\n", "C : 3 "},
         .fields = {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {.name = "a continuation joins the field before it",
         .lines = {"X-Long: one\r\n", "\t two \r\n", " three\n"},
         .fields = {{"X-Long", "one two three"}}},
        {.name = "a continuation of an empty value, and an empty continuation",
         .lines = {"Location:\r\n", " /next \r\n", "X: 1\r\n", " \t\r\n"},
         .fields = {{"Location", "/next"}, {"X", "1"}}},
        {.name = "a continuation before any field, a line without a name, an empty line",
         .lines = {" stray\r\n", ": nameless\r\n", "\v : blank name\r\n", "no colon\r\n", "", "\n", "\r\n"},
         .fields = {}},
        {.name = "only the first colon separates",
         .lines = {"Location: https://a:8080/\r\n"},
         .fields = {{"Location", "https://a:8080/"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(headOf(c.lines).fields, c.fields) << c.name;
}

TEST(UrlResponseHeadTest, ReadsLengthTypeAndCharset)
{
    // The type comes back in lower case, while the charset keeps its case and loses its quotes;
    // 0042 is read as decimal 42.
    const UrlResponseHead page
        = headOf({"content-type: Text/HTML ; Charset=\"ISO-8859-1\"\r\n", "Content-Length: 0042\r\n"});
    EXPECT_EQ(page.mimeType(), QStringLiteral("text/html"));
    EXPECT_EQ(page.charset(), QStringLiteral("ISO-8859-1"));
    EXPECT_EQ(page.declaredLength(), 42);

    // Chunked transfer overrides the declared 5, so no length is given; 1e3 is refused since it is
    // not plain digits.
    const UrlResponseHead chunked = headOf({"Transfer-Encoding: chunked\r\n", "Content-Length: 5\r\n"});
    EXPECT_EQ(chunked.declaredLength(), std::nullopt);
    EXPECT_EQ(headOf({"Content-Length: 1e3\r\n"}).declaredLength(), std::nullopt);
    EXPECT_EQ(headOf({"Content-Type: ;charset=\r\n"}).mimeType(), std::nullopt);
}

}  // namespace
}  // namespace pellora
