// The site rules of the invocation script, seen on the working document just before Readability
// would run (a capturing stand-in takes Readability's place).
#include "PelloraKit/Extraction/ReadabilitySiteHosts.h"
#include "ReadabilityScriptHarness.h"

using namespace pellora;
using namespace pellora::test;

// Exists for its initialiser alone: at namespace scope it hands the scheme registration to
// beforeApplication during static initialisation, ahead of the test bodies.
static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

// The body is inserted as it is, so cases can hold hidden or oddly nested markup.
QString page(const QString& body)
{
    return QStringLiteral("<!doctype html><html><head><title>t</title></head><body>") + body
        + QStringLiteral("</body></html>");
}

struct Case {
    const char* name;
    const char* url;
    QString body;
    // Absent: the body stays as the sanitisation left it.
    std::optional<QString> expected;
};

// Each case is run through the real invocation script by the harness, and the assertions look at
// the body captured at the point where Readability would start.
class ReadabilityInvocationScriptSiteRulesTest : public ::testing::Test {
protected:
    // Runs each body twice, once at the address of the case and once at an unrelated one.
    // Sanitisation may alter the markup on both runs, so the second result, not the raw body, is
    // the measure for a rule that must not fire.
    void check(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString actual = harness.capturedBody(page(c.body), QString::fromUtf8(c.url));
            // This address is also https with two path segments, the shape the wiki rule asks for,
            // so only the host keeps that rule from firing.
            const QString unchanged = harness.capturedBody(page(c.body), QStringLiteral("https://unrelated.test/a/b"));
            EXPECT_EQ(actual, c.expected.value_or(unchanged));
            if (!c.expected) {
                EXPECT_EQ(actual, unchanged);
            }
        }
    }

    ReadabilityScriptHarness harness;
};

// Hidden in three ways at once, by inline style, hidden and aria-hidden, and the rule has to undo
// all of them. The span, the blank row and the sibling after the summary are there to be dropped.
const QString wikiSummary = QStringLiteral("<div class=\"summary\" style=\"display:none\" hidden aria-hidden=\"true\">"
                                           "<div class=\"page\"><div> Title </div><div>abc</div><span>s</span>"
                                           "<div>   </div></div></div><div>elsewhere</div>");

TEST_F(ReadabilityInvocationScriptSiteRulesTest, TheWikiRuleUnhidesAndPacksTheSummary)
{
    // One UTF-16 unit per code point, so left() and mid() below cut at the same places as the
    // script does.
    const QString longRow = QString(QStringLiteral("字")).repeated(4500);
    // The first row becomes the heading with a newline added, and the other rows are trimmed,
    // joined by newlines and cut into paragraphs. A piece is half the text, rounded up, but at
    // most 2000 code points. So "abc" gives 2 and 1, "ab", newline, "cd" is 5 long and gives 3 and
    // 2, and a single character stays whole. For 4500 the half would be 2250, so the cap applies
    // and the pieces are 2000, 2000 and 500. The remaining cases each miss one condition: path,
    // scheme, exact host or page element.
    check({
        {"a title row and a short text row", "https://wiki.test/user/page", wikiSummary,
         QStringLiteral("<div class=\"summary\"><div class=\"page\"><h1>Title\n</h1><p>ab</p><p>c</p></div></div>")},
        {"a one-character row", "https://wiki.test/user/page",
         QStringLiteral("<div class=\"summary\"><div class=\"page\"><div>T</div><div>x</div></div></div>"),
         QStringLiteral("<div class=\"summary\"><div class=\"page\"><h1>T\n</h1><p>x</p></div></div>")},
        {"rows joined by newlines, then halved", "https://wiki.test/user/page",
         QStringLiteral("<div class=\"summary\"><div class=\"page\"><div>T</div><div>ab</div><div>cd</div>"
                        "</div></div>"),
         QStringLiteral("<div class=\"summary\"><div class=\"page\"><h1>T\n</h1><p>ab\n</p><p>cd</p></div></div>")},
        {"a row of 4500 code points", "https://wiki.test/user/page",
         QStringLiteral("<div class=\"summary\"><div class=\"page\"><div>T</div><div>") + longRow
             + QStringLiteral("</div></div></div>"),
         QStringLiteral("<div class=\"summary\"><div class=\"page\"><h1>T\n</h1><p>") + longRow.left(2000)
             + QStringLiteral("</p><p>") + longRow.mid(2000, 2000) + QStringLiteral("</p><p>") + longRow.mid(4000)
             + QStringLiteral("</p></div></div>")},
        {"an api path", "https://wiki.test/api/page", wikiSummary, std::nullopt},
        {"a single segment", "https://wiki.test/page", wikiSummary, std::nullopt},
        {"plain http", "http://wiki.test/user/page", wikiSummary, std::nullopt},
        {"a www label", "https://www.wiki.test/user/page", wikiSummary, std::nullopt},
        {"no page element", "https://wiki.test/user/page",
         QStringLiteral("<div class=\"summary\" hidden><div>x</div></div>"), std::nullopt},
    });
}

TEST_F(ReadabilityInvocationScriptSiteRulesTest, TheBroadcasterRuleUnwrapsRichTextBlocks)
{
    const auto block = [](const QString& inner) {
        return QStringLiteral("<main id=\"main-content\"><article>") + inner + QStringLiteral("</article></main>");
    };
    // Between the data-block element and the paragraphs lie three nested divs, the middle one
    // marked as rich text. This is the exact shape the rule looks for.
    const QString threeDeep = block(QStringLiteral("<div data-block=\"text\"><div><div data-testid=\"rich-text\">"
                                                   "<div><p>One</p><p>Two</p></div></div></div></div>"));
    // The data-block element goes along with its wrappers, so the paragraphs become direct
    // children of the article.
    const QString unwrapped = block(QStringLiteral("<p>One</p><p>Two</p>"));
    // The rule fires on either configured domain, with or without a www label, but not on other
    // subdomains. It also needs the full depth, the rich-text marker, no loose text beside a
    // wrapper, and neither a hidden ancestor nor an aria-hidden wrapper. A block that fails one of
    // these is left whole, so no words are lost and hidden content is not brought into view.
    check({
        {"three wrappers deep", "https://broadcaster.test/news/1", threeDeep, unwrapped},
        {"the other national domain with www", "https://www.broadcaster-world.test/news/1", threeDeep, unwrapped},
        {"another subdomain", "https://news.broadcaster.test/news/1", threeDeep, std::nullopt},
        {"two wrappers deep", "https://broadcaster.test/news/1",
         block(QStringLiteral("<div data-block=\"text\"><div data-testid=\"rich-text\"><div><p>One</p><p>Two</p>"
                              "</div></div></div>")),
         std::nullopt},
        {"without rich-text", "https://broadcaster.test/news/1",
         block(QStringLiteral("<div data-block=\"text\"><div><div data-testid=\"other\"><div><p>One</p></div></div>"
                              "</div></div>")),
         std::nullopt},
        {"text beside a wrapper", "https://broadcaster.test/news/1",
         block(QStringLiteral("<div data-block=\"text\">words<div><div data-testid=\"rich-text\"><div><p>One</p>"
                              "</div></div></div></div>")),
         std::nullopt},
        {"under a hidden ancestor", "https://broadcaster.test/news/1",
         QStringLiteral("<main id=\"main-content\"><article><section hidden>")
             + QStringLiteral("<div data-block=\"text\"><div><div data-testid=\"rich-text\"><div><p>One</p></div>"
                              "</div></div></div></section></article></main>"),
         std::nullopt},
        {"an aria-hidden wrapper", "https://broadcaster.test/news/1",
         block(QStringLiteral("<div data-block=\"text\"><div aria-hidden=\"true\"><div data-testid=\"rich-text\">"
                              "<div><p>One</p></div></div></div></div>")),
         std::nullopt},
    });
}

TEST_F(ReadabilityInvocationScriptSiteRulesTest, ArticleChromeIsRemovedOnItsOwnSite)
{
    // The heading has spaces around it to show that it is matched after trimming. The second item
    // holds two links, which still counts as a list of links only.
    const QString related = QStringLiteral("<div class=\"entrybody\"><p>Body</p><h3> 関連記事 </h3>"
                                           "<ul><li><a href=\"/1\">One</a></li><li><a href=\"/2\">Two</a>"
                                           "<a href=\"/3\">Three</a></li></ul></div>");
    // The words after the link make this list count as content, so both heading and list must
    // stay.
    const QString relatedWithText = QStringLiteral("<div class=\"entrybody\"><p>Body</p><h3>関連記事</h3>"
                                                   "<ul><li><a href=\"/1\">One</a> and more</li></ul></div>");
    // The ranking class comes second in its attribute and ends in a varying suffix, so neither the
    // whole attribute nor the full class name can be compared. The box within postContent is part
    // of the article and has to survive.
    const QString ranking = QStringLiteral("<div id=\"mainContent\"><div class=\"x ranking_pRanking__a1\">Rank</div>"
                                           "<div class=\"postContent\"><div class=\"ranking_pRanking__b2\">Kept</div>"
                                           "</div><div id=\"cxMoreSp\">More</div></div>");
    // These removals are tied to position as well as to host. In the recipe case author box A is a
    // direct child of the bottom section and goes, while B sits one level deeper and stays. In the
    // first Japanese tech case only the inner element goes, which leaves an empty nav behind. The
    // last case puts the ranking markup on a foreign host to show that markup alone triggers
    // nothing.
    check({
        {"science news author card", "https://www.science.test/a",
         QStringLiteral("<p>Text</p><div class=\"author-card\">Author</div>"), QStringLiteral("<p>Text</p>")},
        {"science news on another subdomain", "https://blog.science.test/a",
         QStringLiteral("<p>Text</p><div class=\"author-card\">Author</div>"), std::nullopt},
        {"recipe author box", "https://recipes.test/a",
         QStringLiteral("<div class=\"single-post-bottom\"><div class=\"single-post-author\">A</div>"
                        "<div><div class=\"single-post-author\">B</div></div></div>"),
         QStringLiteral(
             "<div class=\"single-post-bottom\"><div><div class=\"single-post-author\">B</div></div></div>")},
        {"Japanese tech news next and previous", "https://tech-ja.test/a",
         QStringLiteral("<div id=\"article\"><nav><div id=\"next-prev\">N</div></nav><p>T</p></div>"),
         QStringLiteral("<div id=\"article\"><nav></nav><p>T</p></div>")},
        {"second Japanese tech site related list", "https://tech-ja-2.test/a",
         QStringLiteral("<div id=\"prevnext\">P</div>") + related,
         QStringLiteral("<div class=\"entrybody\"><p>Body</p></div>")},
        {"a related list with text outside its link stays", "https://tech-ja-2.test/a", relatedWithText, std::nullopt},
        {"magazine ranking boxes outside the article body", "https://magazine-ja.test/a", ranking,
         QStringLiteral("<div id=\"mainContent\"><div class=\"postContent\"><div class=\"ranking_pRanking__b2\">Kept"
                        "</div></div></div>")},
        {"the rules of other sites do not apply", "https://example.com/a", ranking, std::nullopt},
    });
}

TEST_F(ReadabilityInvocationScriptSiteRulesTest, PlaceholderHostsFireNoRule)
{
    // The fields not set below keep their defaults, and the script must write those as null as
    // well.
    ReadabilitySiteHosts placeholders;
    placeholders.wiki = QStringLiteral("wiki.invalid");
    placeholders.broadcaster = {QStringLiteral("broadcaster.invalid")};
    // Mixed case shows that the placeholder ending is recognised regardless of case.
    placeholders.scienceNews = QStringLiteral("Science.INVALID");
    const QString script = ReadabilityInvocationScript::make(placeholders);
    // A placeholder becomes null, and in the broadcaster list it is left out, which gives an empty
    // array.
    EXPECT_TRUE(script.contains(QStringLiteral(
        "const SITE_HOSTS = {wiki: null, broadcaster: [], scienceNews: null, recipe: null, techNewsJa: null, "
        "techNewsJa2: null, lifestyleMagazineJa: null};")));
    const QString body = QStringLiteral("<p>Text</p><div class=\"author-card\">Author</div>");
    // The page is served from the very host named as a placeholder and holds an author card, so
    // the card would vanish if that host had reached the script.
    harness.run(page(body), QStringLiteral("https://science.invalid/a"), capturingReadability(), placeholders);
    EXPECT_EQ(runScript(harness.view(), QStringLiteral("window.capturedBody")).toString(), body);
}

TEST(ReadabilitySiteHostsTest, TheSectionOfTheSiteHostFile)
{
    // The capitals and the spaces around the second broadcaster are there to be normalised: hosts
    // come out trimmed and in lower case.
    const auto configuration = SiteHostConfiguration::fromJson(R"({"readabilitySites": {
        "wiki": "Wiki.Test", "broadcaster": ["b.test", " B2.test "], "scienceNews": "s.test", "recipe": "r.test",
        "techNewsJa": "t.test", "techNewsJa2": "t2.test", "lifestyleMagazineJa": "m.test"}})");
    const auto hosts = configuration.section<ReadabilitySiteHosts>();
    ASSERT_TRUE(hosts);
    EXPECT_EQ(hosts->wiki, QStringLiteral("wiki.test"));
    EXPECT_EQ(hosts->broadcaster, (std::vector<QString>{QStringLiteral("b.test"), QStringLiteral("b2.test")}));
    EXPECT_EQ(hosts->lifestyleMagazineJa, QStringLiteral("m.test"));

    // Three sections that must be refused as a whole: one with keys missing, one with a string
    // where the broadcaster list belongs, and one whose only broadcaster is blank.
    for (const char* text : {R"({"readabilitySites": {"wiki": "w.test"}})",
                             R"({"readabilitySites": {"wiki": "w.test", "broadcaster": "b.test", "scienceNews": "s",
                                 "recipe": "r", "techNewsJa": "t", "techNewsJa2": "t2", "lifestyleMagazineJa": "m"}})",
                             R"({"readabilitySites": {"wiki": "w.test", "broadcaster": [" "], "scienceNews": "s",
                                 "recipe": "r", "techNewsJa": "t", "techNewsJa2": "t2", "lifestyleMagazineJa": "m"}})"})
        EXPECT_FALSE(SiteHostConfiguration::fromJson(text).sectionIfValid<ReadabilitySiteHosts>()) << text;

    // The table built into the program has to hold placeholders only. A real host entered there
    // fails the loop below, which prints the host concerned.
    const ReadabilitySiteHosts& shipped = ReadabilitySiteHosts::builtIn();
    EXPECT_EQ(shipped.broadcaster.size(), 2u);
    for (const QString& host :
         {shipped.wiki, shipped.scienceNews, shipped.recipe, shipped.techNewsJa, shipped.techNewsJa2,
          shipped.lifestyleMagazineJa, shipped.broadcaster[0], shipped.broadcaster[1]})
        EXPECT_TRUE(SiteHostConfiguration::isPlaceholderHost(host)) << host.toStdString();
}

}  // namespace
