// The invocation script end to end on the bundled Readability: metadata, sanitisation, text
// blocks and failures, read from its raw JSON answer.
#include "PelloraKit/Extraction/ReadabilityBridgeDecoder.h"
#include "ReadabilityScriptHarness.h"
#include "platform/foundation/Text.h"

#include <QRegularExpression>
#include <unicode/uchar.h>

using namespace pellora;
using namespace pellora::test;

// The initialiser runs during static initialisation, so the registration is handed over before
// main and before a test builds a web view. The bool exists only to give that call a static to
// initialise.
static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

// The number makes one sentence differ from another, so a block that is lost, repeated or out of
// order shows up in a comparison. With a one-digit number the text is 150 characters long,
// including the trailing space that separates it from the next sentence.
QString sentence(int i)
{
    return QStringLiteral("This is sentence number %1 of a reasonably long article paragraph, written so that the "
                          "extraction library sees enough prose to take it for an article. ")
        .arg(i);
}

// Joins consecutive sentences, starting at the offset. Callers give the paragraphs of one page
// separate offsets, such as 0, 10 and 20, to keep their texts distinct. The trim drops the last
// sentence's trailing space, since the expected blocks carry no whitespace at their ends.
QString paragraph(int sentences, int offset = 0)
{
    QString text;
    for (int i = 0; i < sentences; ++i)
        text += sentence(offset + i);
    return text.trimmed();
}

// Neither part is escaped, so a test can put in whatever markup it needs. An empty head leaves the
// page without title, description or JSON-LD.
QString articlePage(const QString& head, const QString& body)
{
    return QStringLiteral("<!doctype html><html><head>") + head + QStringLiteral("</head><body><article>") + body
        + QStringLiteral("</article></body></html>");
}

// Gives three text blocks, sentences 0 to 3, 10 to 13 and 20 to 23. The heading yields no block of
// its own, and later tests count on exactly three.
QString standardBody()
{
    return QStringLiteral("<h1>Heading</h1><p>%1</p><p>%2</p><p>%3</p>")
        .arg(paragraph(4), paragraph(4, 10), paragraph(4, 20));
}

// A value that is not a string becomes a visible marker, so a missing field fails as a readable
// comparison instead of throwing from get.
QString str(const JsonValue& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QStringLiteral("<null>");
}

// Keeps the order of the answer, which the tests compare with the document order of the
// paragraphs.
std::vector<QString> blocks(const JsonValue& answer)
{
    std::vector<QString> result;
    for (const auto& block : answer["textBlocks"])
        result.push_back(QString::fromStdString(block.get<std::string>()));
    return result;
}

// The JSON goes in as it stands, which lets a case pass malformed text on purpose. It must not
// contain a closing script tag, because the HTML parser would end the element there.
QString jsonLd(const char* json)
{
    return QStringLiteral("<script type=\"application/ld+json\">") + QString::fromUtf8(json)
        + QStringLiteral("</script>");
}

class ReadabilityInvocationScriptTest : public ::testing::Test {
protected:
    ReadabilityScriptHarness harness;
};

TEST_F(ReadabilityInvocationScriptTest, AnswersWithTheResultKeysInOrder)
{
    // Takes the raw text instead of runJson, because the first key is checked on the text itself
    // and so does not depend on how the parser orders an object.
    const QString answer
        = harness.run(articlePage(QStringLiteral("<title>Page</title>"), standardBody()), "https://example.com/a");
    EXPECT_TRUE(answer.startsWith(QStringLiteral("{\"title\":"))) << answer.left(80).toStdString();
    const JsonValue parsed = Json::parse(answer.toUtf8());
    QStringList keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        keys << QString::fromStdString(it.key());
    // The lists are compared whole, so an added, missing or moved key fails here.
    EXPECT_EQ(keys,
              (QStringList{"title", "textContent", "excerpt", "byline", "siteName", "publishedTime", "textBlocks",
                           "textBlockStarts", "textBlocksTruncated", "metadata"}));
    const JsonValue& metadata = parsed["metadata"];
    QStringList metadataKeys;
    for (auto it = metadata.begin(); it != metadata.end(); ++it)
        metadataKeys << QString::fromStdString(it.key());
    EXPECT_EQ(metadataKeys, (QStringList{"title", "description", "faviconURL", "imageURL", "publishedTime"}));
}

// An empty root element and a script give the library nothing to extract. The article fields must
// then be null and the block lists empty, while the metadata, which is read from the page
// separately, still arrives.
TEST_F(ReadabilityInvocationScriptTest, AnApplicationShellGivesNoArticleButItsMetadata)
{
    const JsonValue answer = harness.runJson(
        QStringLiteral("<!doctype html><html><head><title>Shell</title>"
                       "<meta property=\"og:title\" content=\"  The   App \">"
                       "<meta name=\"description\" content=\"An app\"></head>"
                       "<body><div id=\"root\"></div><script src=\"/app.js\"></script></body></html>"),
        "https://app.example.com/deep/page?x=1");
    for (const char* key : {"title", "textContent", "excerpt", "byline", "siteName", "publishedTime"})
        EXPECT_TRUE(answer[key].is_null()) << key;
    EXPECT_TRUE(answer["textBlocks"].empty());
    EXPECT_TRUE(answer["textBlockStarts"].empty());
    EXPECT_FALSE(answer["textBlocksTruncated"].get<bool>());
    // Two rules at once: og:title wins over the title element, and runs of whitespace shrink to
    // one space with the ends trimmed, so "  The   App " becomes "The App".
    EXPECT_EQ(str(answer["metadata"]["title"]), QStringLiteral("The App"));
    EXPECT_EQ(str(answer["metadata"]["description"]), QStringLiteral("An app"));
    // The page names no icon, so the default location at the root of the host is used; the path
    // /deep/page and the query of the page URL play no part in it.
    EXPECT_EQ(str(answer["metadata"]["faviconURL"]), QStringLiteral("https://app.example.com/favicon.ico"));
    EXPECT_TRUE(answer["metadata"]["imageURL"].is_null());
}

// Sets competing sources against each other: the JSON-LD headline wins over the title element,
// while the meta tag's publication time wins over datePublished.
TEST_F(ReadabilityInvocationScriptTest, MetadataPrefersMetaTagsAndResolvesOnlyWebUrls)
{
    const QString head = QStringLiteral("<title>Document title</title>"
                                        "<link rel=\"shortcut ICON\" href=\"/static/icon.png\">"
                                        "<meta property=\"OG:IMAGE\" content=\"javascript:alert(1)\">"
                                        "<meta property=\"article:published_time\" content=\"2024-03-05T10:00:00Z\">")
        + jsonLd(R"({"@type":"NewsArticle","headline":"LD headline","description":"LD description",
                     "image":{"url":"img/cover.jpg"},"datePublished":"2023-01-01"})");
    const JsonValue answer = harness.runJson(articlePage(head, standardBody()), "https://news.example.com/a/b.html");
    const JsonValue& metadata = answer["metadata"];
    EXPECT_EQ(str(metadata["title"]), QStringLiteral("LD headline"));
    EXPECT_EQ(str(metadata["description"]), QStringLiteral("LD description"));
    // The rel value "shortcut ICON" is recognised by its icon word in either case; otherwise the
    // default /favicon.ico would appear here. The leading slash resolves against the host, whereas
    // img/cover.jpg below resolves against the page's directory, /a/.
    EXPECT_EQ(str(metadata["faviconURL"]), QStringLiteral("https://news.example.com/static/icon.png"));
    // A javascript: image is no image, so the JSON-LD one is taken.
    EXPECT_EQ(str(metadata["imageURL"]), QStringLiteral("https://news.example.com/a/img/cover.jpg"));
    EXPECT_EQ(str(metadata["publishedTime"]), QStringLiteral("2024-03-05T10:00:00Z"));

    // Without a web page URL nothing is resolved.
    const JsonValue offline = harness.runJson(articlePage(head, standardBody()), "about:blank");
    // The address about:blank offers no web base for /static/icon.png or img/cover.jpg, so both
    // become null. Text fields need no base and stay as they were.
    EXPECT_TRUE(offline["metadata"]["faviconURL"].is_null());
    EXPECT_TRUE(offline["metadata"]["imageURL"].is_null());
    EXPECT_EQ(str(offline["metadata"]["title"]), QStringLiteral("LD headline"));
}

// The title shows which JSON-LD entry was chosen. Candidates may come from several scripts, from
// an array or from an @graph list, and the first one wins among equals.
TEST_F(ReadabilityInvocationScriptTest, JsonLdCandidatesAreRankedStably)
{
    struct Case {
        const char* name;
        QString scripts;
        const char* title;
    };
    // In the cases about type names both entries have a headline and the same description, so only
    // @type can decide. Product stands first where the article-like entry must win, which means
    // that position alone cannot explain the result. Where Product must not count as an article it
    // stands second, and WebSite wins by order. The entries that must not be used also come first,
    // where they would win a tie if they were read.
    const Case cases[] = {
        {"an article beats a web page", jsonLd(R"([{"@type":"WebPage","headline":"Web page"},
                    {"@type":"Article","headline":"The article","description":"About it"}])"),
         "The article"},
        {"equal ranks keep the first",
         jsonLd(R"({"@type":"Article","headline":"First"})") + jsonLd(R"({"@type":"Article","headline":"Second"})"),
         "First"},
        {"a type URL ending in NewsArticle is article-like",
         jsonLd(R"([{"@type":"Product","headline":"Product","description":"d"},
                    {"@type":"https://schema.org/NewsArticle","headline":"News","description":"d"}])"),
         "News"},
        {"BlogPosting/ in an array is article-like",
         jsonLd(R"({"@graph":[{"@type":"Product","headline":"Product","description":"d"},
                              {"@type":["Thing","BlogPosting/"],"headline":"Blog","description":"d"}]})"),
         "Blog"},
        {"Product is not article-like", jsonLd(R"([{"@type":"WebSite","headline":"Site","description":"d"},
                    {"@type":"Product","headline":"Product","description":"d"}])"),
         "Site"},
        {"a JSON-LD script inside a template is not used",
         QStringLiteral("<template>") + jsonLd(R"({"@type":"Article","headline":"Hidden"})")
             + QStringLiteral("</template>") + jsonLd(R"({"@type":"WebPage","headline":"Visible"})"),
         "Visible"},
        {"a type with a parameter is not used",
         QStringLiteral("<script type=\"application/ld+json; charset=utf-8\">{\"headline\":\"Param\"}</script>")
             + jsonLd(R"({"headline":"Plain"})"),
         "Plain"},
        {"malformed JSON only loses its metadata", jsonLd("{not json") + jsonLd(R"({"headline":"Parsed"})"), "Parsed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These pages have no title element or og:title, so the title under test can come only
        // from JSON-LD.
        const JsonValue answer = harness.runJson(articlePage(c.scripts, standardBody()), "https://example.com/");
        EXPECT_EQ(str(answer["metadata"]["title"]), QString::fromUtf8(c.title));
    }
}

// In JavaScript typeof null is "object", so code that tests only for an object and then reads url
// would throw. The whole answer would then be the error object, and the article would be lost
// along with the image.
TEST_F(ReadabilityInvocationScriptTest, ANullJsonLdImageIsNoImage)
{
    const JsonValue answer = harness.runJson(
        articlePage(jsonLd(R"({"@type":"Article","headline":"Headline","image":null})"), standardBody()),
        "https://example.com/");
    EXPECT_FALSE(answer.contains("__error"));
    EXPECT_TRUE(answer["metadata"]["imageURL"].is_null());
    // The rest of the entry is still used; only its image is passed over.
    EXPECT_EQ(str(answer["metadata"]["title"]), QStringLiteral("Headline"));
}

// Covers which elements give a block: plain paragraphs, list items with and without a paragraph
// inside, and paragraphs made up partly of links.
TEST_F(ReadabilityInvocationScriptTest, TextBlocksFollowTheArticleParagraphs)
{
    // The fourth text has 40 letters, a space and 41 linked letters: 41 of 82 characters are link
    // text, exactly half, so it is kept. The last has 100 linked letters out of 106 and is left
    // out. That makes four blocks from five candidates.
    const QString body = QStringLiteral("<p>%1</p><ul><li><p>%2</p></li><li>%3</li></ul>"
                                        "<p>%4 <a href=\"/x\">%5</a></p><p><a href=\"/y\">%6</a> short</p>")
                             .arg(paragraph(3), paragraph(2, 10), paragraph(2, 20), QString(40, u'w'),
                                  QString(41, u'l'), QString(100, u'm'));
    const JsonValue answer = harness.runJson(articlePage({}, body), "https://example.com/");
    const auto texts = blocks(answer);
    // The count must hold before the entries are indexed, so a mismatch ends the test here.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], paragraph(3));
    // The list item holding a paragraph counts once, through the paragraph.
    EXPECT_EQ(texts[1], paragraph(2, 10));
    // A list item without a paragraph of its own gives a block directly, in its place between the
    // paragraphs around it.
    EXPECT_EQ(texts[2], paragraph(2, 20));
    // Exactly half link text still counts; mostly link text does not.
    EXPECT_EQ(texts[3], QString(40, u'w') + u' ' + QString(41, u'l'));
}

// Two limits are tested: 2,000 characters in a block and 1,000 blocks in an answer.
TEST_F(ReadabilityInvocationScriptTest, LongParagraphsAreCutIntoBlocksAndCollectingStopsAtTheLimit)
{
    // The repeated piece is two characters but five UTF-16 units, one for the kana and four for
    // the flag. Repeated 2,250 times it gives 4,500 characters in 11,250 units. Counting
    // characters gives blocks of 2,000, 2,000 and 500; counting units would give six blocks.
    const QString long4500 = QString(QStringLiteral("あ🇯🇵")).repeated(2250);
    JsonValue answer = harness.runJson(articlePage({}, QStringLiteral("<p>") + long4500 + QStringLiteral("</p>")),
                                       "https://example.com/");
    auto texts = blocks(answer);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(Text::graphemeCount(texts[0]), 2000);
    EXPECT_EQ(Text::graphemeCount(texts[1]), 2000);
    EXPECT_EQ(Text::graphemeCount(texts[2]), 500);
    // Joining the blocks must restore the source exactly, so a cut neither drops, repeats nor
    // trims anything.
    EXPECT_EQ(texts[0] + texts[1] + texts[2], long4500);
    // One flag for each block: true where a paragraph begins and false where a block continues the
    // one before. A reader of the answer can thus put a cut paragraph together again.
    EXPECT_EQ(answer["textBlockStarts"], JsonValue::array({true, false, false}));

    QString many;
    // Two paragraphs more than the limit. The numbering starts at 0, so the thousandth and last
    // block kept is paragraph 999.
    for (int i = 0; i < 1002; ++i)
        many += QStringLiteral("<p>Paragraph %1 has a few words in it, enough for the article.</p>").arg(i);
    answer = harness.runJson(articlePage({}, many), "https://example.com/");
    texts = blocks(answer);
    ASSERT_EQ(texts.size(), 1000u);
    EXPECT_TRUE(answer["textBlocksTruncated"].get<bool>());
    EXPECT_EQ(texts.back(), QStringLiteral("Paragraph 999 has a few words in it, enough for the article."));
}

// Here the limit falls inside a paragraph that is itself cut into blocks, so collecting has to
// stop within that paragraph as well as between paragraphs.
TEST_F(ReadabilityInvocationScriptTest, TheThousandAndFirstBlockStopsAllCollecting)
{
    // 999 short paragraphs, then one of three chunks: the 1001st block is its third chunk.
    QString body;
    // The short paragraphs take places 1 to 999, leaving one place for the 5,000 letters, which
    // would need three blocks of 2,000, 2,000 and 1,000.
    for (int i = 0; i < 999; ++i)
        body += QStringLiteral("<p>Short paragraph %1 of the article text.</p>").arg(i);
    body += QStringLiteral("<p>") + QString(5000, u'x') + QStringLiteral("</p><p>After the limit.</p>");
    const JsonValue answer = harness.runJson(articlePage({}, body), "https://example.com/");
    const auto texts = blocks(answer);
    ASSERT_EQ(texts.size(), 1000u);
    // The first 2,000 letters fill the last place. The rest of that paragraph and the one after it
    // must not appear, although the latter is short.
    EXPECT_EQ(texts.back(), QString(2000, u'x'));
    EXPECT_TRUE(answer["textBlocksTruncated"].get<bool>());
}

TEST_F(ReadabilityInvocationScriptTest, SanitisationHidesAndStripsBeforeReadability)
{
    // The style attribute is removed, so the fact that it hid the text has to survive in another
    // form: the element gets the hidden attribute. The declaration is written with capitals,
    // spaces around the colon and !important, and it must still be recognised.
    const QString body = QStringLiteral("<div><img src=\"https://tracker.example/p.gif\" onerror=\"steal()\">"
                                        "<p style=\"color:red; DISPLAY : none !important\">Hidden text here.</p>"
                                        "<p onclick=\"x()\">Visible <b>text</b></p></div>");
    // The image stays as an element but loses its address and its handler. Harmless markup such as
    // the b element passes unchanged, and the hidden text is marked, not deleted.
    EXPECT_EQ(harness.capturedBody(articlePage({}, body), "https://example.com/"),
              QStringLiteral("<article><div><img><p hidden=\"\">Hidden text here.</p>"
                             "<p>Visible <b>text</b></p></div></article>"));
}

// Whatever goes wrong, the script returns a normal answer with the single key __error instead of
// letting the exception out.
TEST_F(ReadabilityInvocationScriptTest, FailuresComeBackAsTheErrorObject)
{
    QString crowded;
    // These 50,000 elements together with html, head and body make 50,003, just above the limit of
    // 50,000.
    for (int i = 0; i < 50000; ++i)
        crowded += QStringLiteral("<b></b>");
    // The library is given as source text, so a case can replace the bundled one with code that
    // defines no Readability or that throws.
    struct Case {
        const char* name;
        QString html;
        QString library;
        const char* message;
    };
    // A thrown Error contributes its message alone, without the TypeError name. The number 42 has
    // no message, so its text form is used.
    const Case cases[] = {
        {"too many elements", crowded, bundledReadability(), "DOM element limit exceeded"},
        {"no library", articlePage({}, standardBody()), QStringLiteral("var notReadability = 1;"),
         "Bundled Readability is unavailable"},
        {"a library that throws", articlePage({}, standardBody()),
         QStringLiteral("function Readability() { throw new TypeError('broken inside'); }"), "broken inside"},
        {"a thrown value without a message", articlePage({}, standardBody()),
         QStringLiteral("function Readability() { throw 42; }"), "42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonValue answer = harness.runJson(c.html, "https://example.com/", c.library);
        // Comparing the whole object also shows that no partial article or metadata travels along
        // with the error.
        EXPECT_EQ(answer, JsonValue({{"__error", c.message}}));
    }
    // 50,000 elements in all still pass (html, head and body among them).
    crowded.chop(3 * 7);
    EXPECT_FALSE(harness.runJson(crowded, "https://example.com/", capturingReadability()).contains("__error"));
}

TEST_F(ReadabilityInvocationScriptTest, LongFieldsAreCutToTheirCapsWithoutSplittingACharacter)
{
    // Flags are four UTF-16 units each, so a cut by units would split one.
    const auto flags = [](int count) { return QStringLiteral("🇯🇵").repeated(count); };
    // The address is 4,124 characters long, past the cap for URLs.
    const QString longURL = QStringLiteral("https://cdn.example.com/") + QString(4100, u'i');
    // The leading letter differs from field to field, so a value taken from the wrong tag is
    // noticed. It also shifts the flags by one unit, so they do not begin at a multiple of four.
    const QString head = QStringLiteral("<title>Page</title>"
                                        "<meta property=\"og:title\" content=\"T%1\">"
                                        "<meta property=\"og:description\" content=\"D%2\">"
                                        "<meta name=\"author\" content=\"B%1\">"
                                        "<meta property=\"og:site_name\" content=\"S%1\">"
                                        "<meta property=\"article:published_time\" content=\"P%1\">"
                                        "<meta property=\"og:image\" content=\"%3\">")
                             .arg(flags(600), flags(2001), longURL);
    const QString answer = harness.run(articlePage(head, standardBody()), "https://example.com/a");
    const JsonValue parsed = Json::parse(answer.toUtf8());
    // Holds the uncut source and the cap in characters for each article field; the expected value
    // is worked out from the two.
    const struct {
        const char* field;
        QString source;
        qsizetype cap;
    } fields[] = {
        {"title", u'T' + flags(600), 500},         {"excerpt", u'D' + flags(2001), 2000},
        {"byline", u'B' + flags(600), 500},        {"siteName", u'S' + flags(600), 500},
        {"publishedTime", u'P' + flags(600), 500},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(f.field);
        const QString value = str(parsed[f.field]);
        EXPECT_EQ(Text::graphemeCount(value), f.cap);
        // For the title this means the letter T and 499 flags: 500 characters in 1,997 UTF-16
        // units. The count alone would not show a wrong or damaged character, so the text is
        // compared too.
        EXPECT_EQ(value, Text::prefixGraphemes(f.source, f.cap));
    }
    const JsonValue& metadata = parsed["metadata"];
    // The metadata object has its own copies of these values, and the same caps must hold there.
    EXPECT_EQ(str(metadata["title"]), Text::prefixGraphemes(u'T' + flags(600), 500));
    EXPECT_EQ(str(metadata["description"]), Text::prefixGraphemes(u'D' + flags(2001), 2000));
    EXPECT_EQ(str(metadata["publishedTime"]), Text::prefixGraphemes(u'P' + flags(600), 500));
    // A cut URL would be another address: an over-long one is dropped.
    EXPECT_TRUE(metadata["imageURL"].is_null());
    // The text blocks are not cut: they come in blocks, each within its cap.
    EXPECT_EQ(blocks(parsed).size(), 3u);
    // So the whole result passes the bridge.
    const auto result = ReadabilityBridgeDecoder::decode(answer);
    // The result is dereferenced next, so a refusal by the decoder must end the test here.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->textBlocks.size(), 3u);

    // Fields at their caps stay whole.
    const QString atCap
        = harness.run(articlePage(QStringLiteral("<meta property=\"og:description\" content=\"%1\">").arg(flags(2000)),
                                  standardBody()),
                      "https://example.com/a");
    // The cap is inclusive: 2,000 flags are 2,000 characters, though 8,000 UTF-16 units, and
    // nothing is cut off.
    EXPECT_EQ(str(Json::parse(atCap.toUtf8())["excerpt"]), flags(2000));
}

// The excerpt is only a copy of the paragraph, so cutting it must not shorten the article text or
// make the decoder refuse the answer.
TEST_F(ReadabilityInvocationScriptTest, AFirstParagraphPastTheExcerptCapKeepsTheArticle)
{
    // Without a description the library takes the first paragraph as the excerpt.
    const QString first = paragraph(30);
    // Guards the premise of the test. Thirty sentences give 10 × 150 + 20 × 151 − 1 = 4,519
    // characters, well past the cap of 2,000.
    ASSERT_GT(first.size(), 2000);
    const QString answer = harness.run(
        articlePage(QStringLiteral("<title>Blog</title>"),
                    QStringLiteral("<p>%1</p><p>%2</p><p>%3</p>").arg(first, paragraph(4, 40), paragraph(4, 50))),
        "https://example.com/blog");
    const auto result = ReadabilityBridgeDecoder::decode(answer);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->excerpt, Text::prefixGraphemes(first, 2000));
    // The first paragraph in blocks of 2,000 characters, then the other two.
    EXPECT_EQ(qsizetype(result->textBlocks.size()), (Text::graphemeCount(first) + 1999) / 2000 + 2);
}

// An article may sit inside a form that spans the page, so dropping the form with its content
// would lose the text. Its children take its place, and only the controls go.
TEST_F(ReadabilityInvocationScriptTest, FormsAreUnwrappedAndTheirControlsRemoved)
{
    const QString body = QStringLiteral(
        "<form action=\"https://evil.example/post\" method=\"post\"><input type=\"hidden\" name=\"state\" "
        "value=\"x\"><div><p>Inside the form.</p><label>Name</label><select><option>A</option></select>"
        "<textarea>typed</textarea><button formaction=\"/go\">Go</button></div><p>Second.</p></form><p>After.</p>");
    // The input, select, textarea and button elements disappear with their contents, while the
    // label stays, being text. The order of the remaining nodes does not change.
    EXPECT_EQ(harness.capturedBody(articlePage({}, body), "https://example.com/"),
              QStringLiteral("<article><div><p>Inside the form.</p><label>Name</label></div><p>Second.</p>"
                             "<p>After.</p></article>"));
    // With the library: the article inside the form is found.
    const QString wrapped = QStringLiteral("<form method=\"post\" action=\"./page.aspx\">") + standardBody()
        + QStringLiteral("<input type=\"submit\" value=\"Search\"></form>");
    const JsonValue answer = harness.runJson(articlePage({}, wrapped), "https://example.com/");
    // The whole list is compared, so the caption of the submit button must not turn up as a block.
    EXPECT_EQ(blocks(answer), (std::vector<QString>{paragraph(4), paragraph(4, 10), paragraph(4, 20)}));
}

// The script counts with Intl.Segmenter where it exists and with its own rules otherwise. Both
// must agree with Text::graphemeCount, or blocks cut by the script would have another length when
// measured natively.
TEST_F(ReadabilityInvocationScriptTest, TheFallbackSegmenterCountsCharactersAsTheNativeSide)
{
    // The order matters where entries meet: the soft hyphen at the end always breaks, so the odd
    // regional indicator before it cannot pair with anything that follows. Apart from that odd
    // entry, which counts as two characters, an entry is one character.
    const QString clusters[] = {
        QStringLiteral("e\u0301"),                    // combining mark
        QStringLiteral("👩‍👩‍👧‍👦"),  // ZWJ sequence
        QStringLiteral("👍🏽"),                   // modifier
        QStringLiteral("🇯🇵"),                         // flag
        QStringLiteral("한"),                         // precomposed syllable
        QStringLiteral("\u1100\u1161\u11A8"),         // conjoining jamo
        QStringLiteral("कि"),                         // Devanagari consonant and spacing vowel sign
        QStringLiteral("👩🏽‍💻"),            // modifier inside a ZWJ sequence
        QStringLiteral("\u0600\u0661"),               // prepended concatenation mark
        QStringLiteral("❤️"),                     // variation selector
        QStringLiteral("a"),
        QStringLiteral("🇺🇸🇫"),     // two flags' worth of indicators, odd
        QStringLiteral("\u00AD"),  // soft hyphen (a control here)
    };
    QString text;
    // The length is measured in UTF-16 units; the number of characters is smaller and is taken
    // from graphemeCount below.
    for (int i = 0; text.size() < 9000; ++i)
        text += clusters[i % std::size(clusters)];
    // Trimmed beforehand, so that whitespace at the ends cannot make the joined blocks differ from
    // the source.
    text = Text::trimmed(text);
    const QString page = articlePage({}, QStringLiteral("<p>") + text + QStringLiteral("</p>"));

    // The fallback pass comes second on purpose: the check after the loop looks at the web view of
    // the last run.
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "Intl.Segmenter" : "fallback");
        // The prelude runs in the new page before the library and the script, so the script finds
        // no Intl.Segmenter from its start.
        const JsonValue answer = harness.runJson(page, "https://example.com/", bundledReadability(), testSiteHosts(),
                                                 native ? QString() : QStringLiteral("delete Intl.Segmenter; 0"));
        EXPECT_EQ(harness.view().page() != nullptr, true);
        const auto texts = blocks(answer);
        ASSERT_FALSE(texts.empty());
        QString joined;
        qsizetype expectedChunks = 0;
        // Counts the blocks rounded up: a remainder of less than 2,000 characters still needs a
        // block of its own.
        for (qsizetype rest = Text::graphemeCount(text); rest > 0; rest -= 2000)
            ++expectedChunks;
        ASSERT_EQ(qsizetype(texts.size()), expectedChunks);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Only the last block may be shorter than 2,000 characters.
            if (i + 1 < texts.size()) {
                EXPECT_EQ(Text::graphemeCount(texts[i]), 2000) << i;
            }
            joined += texts[i];
        }
        EXPECT_TRUE(texts[0] == Text::prefixGraphemes(text, 2000));
        EXPECT_TRUE(joined == text);
    }
    // Proves that the deletion took effect. Without this, the second pass could silently repeat
    // the first and the fallback would go untested.
    EXPECT_EQ(runScript(harness.view(), QStringLiteral("typeof Intl.Segmenter")).toString(),
              QStringLiteral("undefined"));
}

}  // namespace

namespace {

// The code points of the script's single-unit class, read from the shipped script.
std::vector<char32_t> singleUnitCharacters()
{
    // The class is taken from the script itself, not from a copy, so a change to it is tested
    // without touching this file.
    QFile file(KitLocalization::kitBundlePath() + QStringLiteral("/ReadabilityInvocation.js"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    // Expects the form /^[...]*$/ after the constant's name and captures what stands between the
    // brackets. The captured part cannot contain a closing bracket.
    const QRegularExpression declaration(QStringLiteral("SINGLE_UNIT_TEXT =\\s*/\\^\\[([^\\]]*)\\]\\*\\$/;"));
    const QRegularExpressionMatch match = declaration.match(script);
    EXPECT_TRUE(match.hasMatch());
    const QString characterClass = match.captured(1);
    std::vector<char32_t> characters;
    // Matches one escape or a range of two, with upper-case hex digits. Any other notation in the
    // class is left unmatched and shows up through the position check in the loop.
    const QRegularExpression item(
        QStringLiteral("\\\\(t|n|x[0-9A-F]{2}|u[0-9A-F]{4})(?:-\\\\(x[0-9A-F]{2}|u[0-9A-F]{4}))?"));
    // The backslash is already gone: "u3042" loses its letter and is read as hexadecimal 3042,
    // while t and n stand for tab and line feed.
    const auto value = [](const QString& escape) -> char32_t {
        if (escape == QLatin1String("t"))
            return u'\t';
        if (escape == QLatin1String("n"))
            return u'\n';
        return char32_t(escape.mid(1).toUInt(nullptr, 16));
    };
    // The end of the previous match. A match that starts elsewhere means that something in between
    // was not understood, and those characters would otherwise go untested.
    qsizetype consumed = 0;
    for (auto it = item.globalMatch(characterClass); it.hasNext();) {
        const QRegularExpressionMatch range = it.next();
        EXPECT_EQ(range.capturedStart(), consumed) << "unexpected text in the class";
        consumed = range.capturedEnd();
        const char32_t first = value(range.captured(1));
        // An escape without a second part is a range of one character.
        const char32_t last = range.captured(2).isEmpty() ? first : value(range.captured(2));
        for (char32_t c = first; c <= last; ++c)
            characters.push_back(c);
    }
    // The loop notices gaps only before a match, so unread text at the end of the class needs this
    // check.
    EXPECT_EQ(consumed, characterClass.size());
    return characters;
}

}  // namespace

// Text of the single-unit class is counted by its length instead of segmented: no character of it
// may join a neighbour. Of the grapheme break classes only these never join one another
// (precomposed syllables join only conjoining vowels and trailing consonants, which are not in it).
TEST(ReadabilityInvocationScriptCharactersTest, SingleUnitCharactersNeverJoinANeighbour)
{
    const auto characters = singleUnitCharacters();
    // The loop would pass without checking anything on an empty list, which is what a missing file
    // or a changed declaration gives.
    ASSERT_GT(characters.size(), 40000u);
    for (const char32_t c : characters) {
        const auto kind = UGraphemeClusterBreak(u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK));
        // Carriage return is not among the accepted classes, since it joins a following line feed.
        // Line feed alone is fine, because nothing else in the list can join it.
        EXPECT_TRUE(kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_LF || kind == U_GCB_LV
                    || kind == U_GCB_LVT)
            << std::hex << uint32_t(c);
        // Extending characters attach to the one before them, so ICU is asked for that property
        // separately from the break class.
        EXPECT_FALSE(u_hasBinaryProperty(UChar32(c), UCHAR_GRAPHEME_EXTEND)) << std::hex << uint32_t(c);
    }
}
