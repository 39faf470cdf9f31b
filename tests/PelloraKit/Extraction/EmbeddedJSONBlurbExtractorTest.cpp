/*
 * Feeds small HTML pages to a static extractor that looks for a short description inside JSON
 * script elements. Three helpers nest to build the input: a key and value pair goes into a JSON
 * body, and the body into a script element. The tests then follow the extractor's own path, from
 * choosing scripts by type, through parsing and walking the JSON, to judging candidates and
 * picking one. A page without a usable candidate must give an empty optional, not an error.
 */
#include "PelloraKit/Extraction/EmbeddedJSONBlurbExtractor.h"
#include "tests/fixtures/PelloraKit/ExtractionTextFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::prose;

// The attributes are joined directly to the tag name, so a non-empty value must begin with a
// space; otherwise it would name a different element.
QString script(const QString& attributes, const QString& body)
{
    return QStringLiteral("<script") + attributes + QStringLiteral(">") + body + QStringLiteral("</script>");
}

QString jsonScript(const QString& body)
{
    return script(QStringLiteral(" type=\"application/json\""), body);
}

// Nothing is escaped here, so a quote or backslash in either argument would change the JSON.
// Passing both to one arg() call keeps a percent sequence inside the key from being replaced by
// the value.
QString member(const QString& key, const QString& value)
{
    return QStringLiteral("\"%1\":\"%2\"").arg(key, value);
}

TEST(EmbeddedJSONBlurbExtractorTest, ReadsOnlyJSONTypedScripts)
{
    const QString text = prose(120, 1);
    const QString body = QStringLiteral("{") + member(QStringLiteral("description"), text) + QStringLiteral("}");
    struct Case {
        QString attributes;
        bool read;
    };
    // The type is matched without regard to case, to spaces around the equals sign or to a charset
    // parameter. Other JSON types such as ld+json do not count, nor does an attribute whose name
    // merely ends in type. An empty type does not stop a later one from being used.
    const Case cases[] = {
        {QStringLiteral(" type=\"Application/JSON; charset=utf-8\""), true},
        {QStringLiteral(" id=x TYPE = 'application/json' data-x"), true},
        {QStringLiteral(" type=\"application/ld+json\""), false},
        {QStringLiteral(" type=\"text/javascript\""), false},
        {QString(), false},
        {QStringLiteral(" datatype=\"application/json\""), false},
        {QStringLiteral(" type=\"\" type=\"application/json\""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes.toStdString());
        const auto found
            = EmbeddedJSONBlurbExtractor::blurb(QStringLiteral("<html>") + script(c.attributes, body), std::nullopt);
        EXPECT_EQ(found, c.read ? std::optional<QString>(text) : std::nullopt);
    }
}

TEST(EmbeddedJSONBlurbExtractorTest, JudgesCandidates)
{
    const QString title = prose(90, 9);
    // Both strings are 200 characters long, so length cannot decide: 25 letters make a share of
    // 0.125 and 30 make 0.15. Both also have more than the 19 letters that fail in the table
    // below.
    QString lowShare = QString(25, u'a');
    lowShare += QString(175, u'-');
    QString enoughShare = QString(30, u'a');
    enoughShare += QString(170, u'-');
    struct Case {
        const char* name;
        QString key;
        QString value;
        bool qualifies;
    };
    // Each rejected row should break a single rule, so that its failure points at that rule. The
    // 19 letters, for example, sit in 100 characters, a share of 0.19 that would pass by itself.
    // The title row has a leading space to show that the comparison ignores outer whitespace. In
    // the key rows, a word such as Html or content rules out a key even though it contains
    // summary.
    const Case cases[] = {
        {"80 characters", QStringLiteral("description"), prose(80, 1), true},
        {"79 characters", QStringLiteral("description"), prose(79, 1), false},
        {"601 characters", QStringLiteral("description"), prose(601, 1), false},
        {"equal to the title", QStringLiteral("description"), QStringLiteral(" ") + title, false},
        {"an address in capitals", QStringLiteral("description"), QStringLiteral("HTTPS://") + prose(90, 2), false},
        {"19 letters", QStringLiteral("summary"), QString(19, u'a') + QString(81, u'-'), false},
        {"a 0.125 share", QStringLiteral("summary"), lowShare, false},
        {"a 0.15 share", QStringLiteral("summary"), enoughShare, true},
        {"a key containing an exact key", QStringLiteral("metaDescription"), prose(100, 3), true},
        {"leadParagraph", QStringLiteral("leadParagraph"), prose(100, 3), true},
        {"an excluded word", QStringLiteral("summaryHtml"), prose(100, 3), false},
        {"contentSummary", QStringLiteral("contentSummary"), prose(100, 3), false},
        {"another key", QStringLiteral("headline"), prose(100, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString html = jsonScript(QStringLiteral("{") + member(c.key, c.value) + QStringLiteral("}"));
        const auto found = EmbeddedJSONBlurbExtractor::blurb(html, title);
        EXPECT_EQ(found.has_value(), c.qualifies);
    }
}

TEST(EmbeddedJSONBlurbExtractorTest, ChoosesByRankThenLength)
{
    const QString description = prose(300, 1), summary = prose(500, 2);
    const QString dekLong = prose(150, 3), dekShort = prose(120, 4), dekSame = prose(120, 5);
    // Rank comes before length: the summary wins with 500 characters against 300, although it is
    // also second in the object.
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(
                  jsonScript(QStringLiteral("{%1,%2}").arg(member(QStringLiteral("description"), description),
                                                           member(QStringLiteral("summary"), summary))),
                  std::nullopt),
              summary);
    // Candidates are shared across the scripts of one page; equal length keeps the earlier one.
    const QString html = jsonScript(QStringLiteral("{%1}").arg(member(QStringLiteral("dek"), dekLong)))
        + QStringLiteral("<p>between</p>")
        + jsonScript(QStringLiteral("{%1,%2}").arg(member(QStringLiteral("dek"), dekShort),
                                                   member(QStringLiteral("lead"), dekSame)));
    // Within a rank the shorter text wins, so 120 characters in the second script beat 150 in the
    // first.
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(html, std::nullopt), dekShort);
}

TEST(EmbeddedJSONBlurbExtractorTest, WalksNestingAndArrays)
{
    const QString text = prose(100, 1);
    // The innermost object counts as the first level, so the loop starts at 1 and adds levels - 1
    // wrappers. Twelve nested objects are still read; the thirteenth puts the text out of reach.
    auto nested = [&](int levels) {
        QString json = QStringLiteral("{") + member(QStringLiteral("summary"), text) + QStringLiteral("}");
        for (int i = 1; i < levels; ++i)
            json = QStringLiteral("{\"k\":") + json + QStringLiteral("}");
        return jsonScript(json);
    };
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(nested(12), std::nullopt), text);
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(nested(13), std::nullopt), std::nullopt);

    // Strings in a top-level array have no key to qualify under.
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(jsonScript(QStringLiteral("[\"%1\"]").arg(text)), std::nullopt),
              std::nullopt);
    const QString shorter = prose(90, 2);
    // Elements of an array compete under the array's key; "summaries" holds no exact key.
    EXPECT_EQ(
        EmbeddedJSONBlurbExtractor::blurb(
            jsonScript(QStringLiteral("{\"summaryItems\":[\"%1\",7,null,\"%2\"]}").arg(text, shorter)), std::nullopt),
        shorter);
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(jsonScript(QStringLiteral("{\"summaries\":[\"%1\"]}").arg(text)),
                                                std::nullopt),
              std::nullopt);
}

TEST(EmbeddedJSONBlurbExtractorTest, SkipsWhatIsNotJSON)
{
    const QString text = prose(100, 1);
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(QStringLiteral("<p>no scripts</p>"), std::nullopt), std::nullopt);
    // This body breaks off after the colon, while the next is complete JSON whose root is a bare
    // string with no key.
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(jsonScript(QStringLiteral("{\"summary\":")), std::nullopt),
              std::nullopt);
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(jsonScript(QStringLiteral("\"%1\"").arg(text)), std::nullopt),
              std::nullopt);
    // A malformed body does not hide a later good one; a closing tag in any case ends a body.
    const QString html = jsonScript(QStringLiteral("{oops}")) + QStringLiteral("<SCRIPT type=application/json>")
        + QStringLiteral("{\"summary\":\"%1\"}").arg(text) + QStringLiteral("</Script>");
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(html, std::nullopt), std::nullopt);  // unquoted type fails
    // Here the type is quoted, so the good script is found after the malformed one, despite
    // capitals in the tags and whitespace around the JSON.
    const QString quoted = jsonScript(QStringLiteral("{oops}"))
        + QStringLiteral("<SCRIPT type='application/json'>  {\"summary\":\"%1\"}\n</Script>").arg(text);
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(quoted, std::nullopt), text);
    // "<scripts" is another element; an unclosed opener ends the scan.
    EXPECT_EQ(
        EmbeddedJSONBlurbExtractor::blurb(
            QStringLiteral("<scripts type=\"application/json\">{\"summary\":\"%1\"}</script>").arg(text), std::nullopt),
        std::nullopt);
    // The JSON is complete and would qualify, so the absent closing tag alone causes the empty
    // result.
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(
                  QStringLiteral("<script type=\"application/json\">{\"summary\":\"%1\"}").arg(text), std::nullopt),
              std::nullopt);
}

TEST(EmbeddedJSONBlurbExtractorTest, BodiesAreCappedAtOneMebicharacter)
{
    const QString text = prose(100, 1);
    const QString head = QStringLiteral("{\"summary\":\"%1\",\"pad\":\"").arg(text);
    for (const auto& [length, found] : {std::pair{qsizetype(1048576), true}, std::pair{qsizetype(1048577), false}}) {
        // The 2 stands for the closing quote and brace, which brings the body to exactly the
        // wanted length. Both bodies are valid JSON with the summary near the start, so only the
        // cap can separate them.
        const QString body = head + QString(length - head.size() - 2, u'x') + QStringLiteral("\"}");
        ASSERT_EQ(body.size(), length);
        // The space and newline before the body are not counted: the accepted case has 1048578
        // characters between its tags but 1048576 once trimmed.
        EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(QStringLiteral("\n") + jsonScript(QStringLiteral(" \n") + body),
                                                    std::nullopt),
                  found ? std::optional<QString>(text) : std::nullopt)
            << length;
    }
}

TEST(EmbeddedJSONBlurbExtractorTest, UnescapesJSONText)
{
    const QString text = prose(100, 1);
    // The doubled backslashes leave the escapes for the JSON parser to decode. The newline and tab
    // it yields are then folded into the single space expected below.
    const QString html = jsonScript(QStringLiteral("{\"summary\":\"%1\\u3002\\n\\tmore\"}").arg(text));
    EXPECT_EQ(EmbeddedJSONBlurbExtractor::blurb(html, std::nullopt), text + QStringLiteral("\u3002 more"));
}

}  // namespace
}  // namespace pellora
