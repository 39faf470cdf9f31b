/*
 * Checks the document that carries a fetched page as escaped text inside a template element, under
 * a policy whose default is to load nothing. The page is first reduced by dropping styles and
 * scripts, the length limit applies to that reduced page, and the escaped remainder goes between a
 * fixed prefix and suffix.
 */
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilder.h"
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilderError.h"
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {

TEST(ReadabilityHTMLDocumentBuilderTest, WrapsTheEscapedPageInADenyAllDocument)
{
    EXPECT_EQ(ReadabilityHTMLDocumentBuilder::wrapperPrefix().size(), 315);
    EXPECT_EQ(ReadabilityHTMLDocumentBuilder::wrapperSuffix().size(), 25);
    // The script is gone before escaping, and the stray closing template tag becomes text, so it
    // cannot end the wrapper's own template early.
    const QString document = ReadabilityHTMLDocumentBuilder::build(
        QStringLiteral("<p title=\"a&b\">1 < 2</p></template><script>x</script>"));
    EXPECT_EQ(document,
              QStringLiteral("<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" "
                             "content=\"default-src 'none'; img-src 'none'; media-src 'none'; font-src 'none'; "
                             "style-src 'none'; frame-src 'none'; object-src 'none'; connect-src 'none'; "
                             "base-uri 'none'; form-action 'none'\"></head><body>"
                             "<template id=\"pellora-untrusted-source\">"
                             "&lt;p title=\"a&amp;b\"&gt;1 &lt; 2&lt;/p&gt;&lt;/template&gt;"
                             "</template></body></html>"));
}

TEST(ReadabilityHTMLDocumentBuilderTest, EscapesOnlyTheThreeMarkupCharacters)
{
    // An ampersand that already starts a reference is escaped again. The less-than sign forms one
    // character with the combining accent after it, so a comparison by whole characters would miss
    // it.
    EXPECT_EQ(ReadabilityHTMLDocumentBuilder::escape(QStringLiteral("'\"&amp;<\u0301>é日本🇯🇵")),
              QStringLiteral("'\"&amp;amp;&lt;\u0301&gt;é日本🇯🇵"));
}

TEST(ReadabilityHTMLDocumentBuilderTest, LimitsTheReducedPageToTwoMillionCharacters)
{
    const QString atLimit(2'000'000, u'x');
    EXPECT_NO_THROW(ReadabilityHTMLDocumentBuilder::build(atLimit));
    try {
        ReadabilityHTMLDocumentBuilder::build(atLimit + u'x');
        FAIL() << "accepted 2,000,001 characters";
    } catch (const ReadabilityHTMLDocumentBuilderError& error) {
        // The error carries the limit, not the length that was found.
        EXPECT_EQ(error, ReadabilityHTMLDocumentBuilderError::htmlTooLarge(2'000'000));
        EXPECT_EQ(error.maximumCharacters(), 2'000'000);
        EXPECT_EQ(error.caseName(), QStringLiteral("htmlTooLarge"));
    }
    // The limit counts characters of the reduced page, not UTF-16 units of the fetched one.
    const QString flags = QString(QStringLiteral("🇯🇵")).repeated(2'000'000);
    // Each flag takes four UTF-16 units, so there are 8,000,000 units but exactly 2,000,000
    // characters. The 115 characters of the style element are dropped before counting.
    EXPECT_NO_THROW(ReadabilityHTMLDocumentBuilder::build(flags + QStringLiteral("<style>") + QString(100, u'y')
                                                          + QStringLiteral("</style>")));
    // One more character makes 2,000,001.
    EXPECT_THROW(ReadabilityHTMLDocumentBuilder::build(flags + u'x'), ReadabilityHTMLDocumentBuilderError);
}

}  // namespace
