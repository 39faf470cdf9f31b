/*
 * Checks the scan that drops style elements and scripts other than JSON-LD from raw page text and
 * leaves the remaining text as it was. The pairs of input and output record how the scanner tells
 * real tags from text that only looks like them, as in comments, textarea and title, CDATA
 * sections and open svg or math elements. A second test runs it over a long page whose tail would
 * punish repeated scanning.
 */
#include "PelloraKit/Extraction/ReadabilityHTMLPreprocessor.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {

// A removal runs from the start tag through the matching closing tag, or to the end of the input
// when either tag is never finished. A closing tag that belongs to no removed element is passed
// through as it stands.
TEST(ReadabilityHTMLPreprocessorTest, RemovesStylesAndScriptsThatAreNotJsonLd)
{
    // For scripts the first type attribute decides and later ones are ignored. Its value is
    // compared after trimming, without regard to case or to a parameter behind a semicolon, and
    // with character references decoded, so a slash written as number 47 still makes a JSON-LD
    // type.
    struct Case {
        const char* name;
        const char* html;
        // Equal to html in the cases where nothing may be touched.
        const char* expected;
    };
    // Inside a script, a comment opener followed by a second script start means that the next
    // closing tag ends only the inner script, so the text "after" is all that is left. Without the
    // opener the first closing tag ends the element, and "y" stays together with the second
    // closing tag. An svg or math element protects its content until that same root is closed.
    // Outside them a CDATA opener is a mere declaration that ends at the first closing angle
    // bracket, here the one of the script start tag, so no script element is ever opened.
    const Case cases[] = {
        {"style", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
        {"style in any case, whitespace before >", "<STYLE >a</sTyLe\n  ><p>x</p>", "<p>x</p>"},
        {"script without type", "a<script>alert(1)</script>b", "ab"},
        {"script with empty type", "<script type=\"\">x</script>y", "y"},
        {"script with a bare type attribute", "<script type>x</script>y", "y"},
        {"javascript type", "<script type='text/javascript'>x</script>y", "y"},
        {"json-ld", "<script type=\"application/ld+json\">{}</script>",
         "<script type=\"application/ld+json\">{}</script>"},
        {"json-ld in capitals with spaces", "<script type=\" APPLICATION/LD+JSON \">{}</script>",
         "<script type=\" APPLICATION/LD+JSON \">{}</script>"},
        {"json-ld with a parameter", "<script type=application/ld+json;charset=utf-8>{}</script>",
         "<script type=application/ld+json;charset=utf-8>{}</script>"},
        {"a character reference in the type", "<script type=\"application&#47;ld+json\">{}</script>",
         "<script type=\"application&#47;ld+json\">{}</script>"},
        {"the first type counts", "<script type=\"application/ld+json\" type=\"text/javascript\">{}</script>",
         "<script type=\"application/ld+json\" type=\"text/javascript\">{}</script>"},
        {"only the first type counts", "<script type=\"text/javascript\" type=\"application/ld+json\">x</script>y",
         "y"},
        {"a quoted > in an attribute", "<script data-x=\">\">x</script>y", "y"},
        {"closing tag with whitespace", "<script>x</script >y", "y"},
        {"a longer name is no closing tag", "<script>a</scriptx>b</script>c", "c"},
        {"unterminated script", "a<script>never closed", "a"},
        {"unterminated start tag", "a<script type=", "a"},
        {"script inside an open svg", "<svg><script>a</script></svg><script>b</script>",
         "<svg><script>a</script></svg>"},
        {"style inside math", "<math><style>a</style></math>", "<math><style>a</style></math>"},
        {"svg nested in math", "<math><svg></svg><script>a</script></math><script>b</script>",
         "<math><svg></svg><script>a</script></math>"},
        {"a closing tag of the other root changes nothing", "<math></svg><script>a</script>",
         "<math></svg><script>a</script>"},
        {"a self-closing svg opens nothing", "<svg/><script>a</script>", "<svg/>"},
        {"escaped script holding a nested script", "<script><!--<script>x</script>--></script>after", "after"},
        {"nested script start in any case", "<script><!-- <SCRIPT >x</SCRIPT>y --></script>z", "z"},
        {"a nested script outside an escape ends at its closing tag", "<script><script>x</script>y</script>",
         "y</script>"},
        {"an escape running to the end", "a<script><!--", "a"},
        {"the dashes of <!-- close nothing", "<script><!--><script></script>x</script>y", "y"},
        {"style inside textarea", "<textarea><style>a</style></textarea>", "<textarea><style>a</style></textarea>"},
        {"style inside title", "<title><style>a</style></title><style>b</style>", "<title><style>a</style></title>"},
        {"comment holding a script", "<!-- <script>x</script> -->", "<!-- <script>x</script> -->"},
        {"the shortest comments", "<!--><script>x</script><!---><style>y</style>", "<!--><!--->"},
        {"comment closed by --!>", "<!-- a --!><script>x</script>", "<!-- a --!>"},
        {"unterminated comment", "<!-- <script>x</script>", "<!-- <script>x</script>"},
        {"declaration", "<!doctype html><script>x</script>", "<!doctype html>"},
        {"processing instruction", "<?xml version=\"1.0\"?><style>a</style>", "<?xml version=\"1.0\"?>"},
        {"CDATA inside svg", "<svg><![CDATA[</svg><script>x</script>]]></svg><script>y</script>",
         "<svg><![CDATA[</svg><script>x</script>]]></svg>"},
        {"CDATA outside svg is a declaration", "<![CDATA[<script>x</script>]]>", "<![CDATA[<script>x</script>]]>"},
        {"plaintext keeps everything after it", "<style>a</style><plaintext><style>b</style><script>c</script>",
         "<plaintext><style>b</style><script>c</script>"},
        {"a closing plaintext is nothing", "</plaintext><style>a</style>", "</plaintext>"},
        {"a lone <", "a < b <", "a < b <"},
        {"not a letter", "<1script>x</script>", "<1script>x</script>"},
        {"other text untouched", "日本語 <b>太字</b> 🇯🇵<style>x</style>👍", "日本語 <b>太字</b> 🇯🇵👍"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadabilityHTMLPreprocessor::preprocess(QString::fromUtf8(c.html)), QString::fromUtf8(c.expected));
    }
}

// No clock is read here; a scanner that goes back over its input would show up as a very long run.
TEST(ReadabilityHTMLPreprocessorTest, ScansLargePagesInOnePass)
{
    QString page;
    for (int i = 0; i < 20000; ++i)
        page += QStringLiteral("<p>paragraph %1</p><script>var x = %1;</script><style>p{}</style>").arg(i);
    // Leaves a tag that never ends. Starting afresh at each of the 200,000 signs and reading to
    // the end would cost about 20 billion steps, while a single pass needs one step for each.
    page += QStringLiteral("<a") + QString(200000, u'<');
    const QString reduced = ReadabilityHTMLPreprocessor::preprocess(page);
    EXPECT_FALSE(reduced.contains(QStringLiteral("<script")));
    EXPECT_FALSE(reduced.contains(QStringLiteral("<style")));
    // The paragraphs must touch, which shows that both elements between them went without leaving
    // anything behind.
    EXPECT_TRUE(reduced.startsWith(QStringLiteral("<p>paragraph 0</p><p>paragraph 1</p>")));
}

}  // namespace
