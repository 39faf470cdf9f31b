// Pages through the whole extraction path (decoding, the web-view engine with the bundled library)
// beside the same library on jsdom in node: the article text must be the one the anchor gives.
#include "PelloraKit/Extraction/PageTextDecoding.h"
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"
#include "ReadabilityScriptHarness.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/Text.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace pellora;
using namespace pellora::test;
using namespace std::chrono_literals;

// Handed over by a namespace-scope initialiser, because a test body runs too late to act before
// the application object exists.
static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

// A page as the fetcher hands it over: body bytes and the response's charset label.
struct Page {
    // Used in the failure trace to tell which page went wrong.
    const char* name;
    QByteArray body;
    std::optional<QString> headerCharset = std::nullopt;
};

// Both sides receive this same URL, so a difference in the text can't come from the page address.
const QString pageURL = QStringLiteral("https://blog.example.com/2026/12/article");

// The anchor's article texts, in the order of `pages` (none where it found no article).
std::vector<std::optional<QString>> anchorTexts(const std::vector<Page>& pages)
{
    // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros return without a
    // value, which a function with a result can't do.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    EXPECT_FALSE(node.isEmpty()) << "node is missing: run scripts/setup";
    JsonValue request = {{"mode", "text"}, {"pages", JsonValue::array()}};
    for (const Page& page : pages) {
        // The raw bytes travel as base64, since a GBK or code page 949 body is not valid UTF-8 and
        // could not sit in a JSON string. The anchor thus has to decode the page itself, from the
        // same input as the engine path.
        JsonValue entry = {{"bytes", page.body.toBase64().toStdString()}, {"url", pageURL.toStdString()}};
        // Without a header label the entry has no contentType at all, leaving the charset to be
        // found in the page.
        if (page.headerCharset)
            entry["contentType"] = "text/html; charset=" + page.headerCharset->toStdString();
        request["pages"].push_back(std::move(entry));
    }
    QProcess process;
    process.setWorkingDirectory(QStringLiteral(PELLORA_TEST_SOURCE_DIR));
    process.start(node, {QStringLiteral(PELLORA_TEST_SOURCE_DIR "/tools/readability-benchmark/anchor.js")});
    process.write(Json::write(request));
    // Ends the script's standard input once the request is written; a script reading to the end of
    // input would otherwise wait until the two-minute limit.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    std::vector<std::optional<QString>> texts;
    for (const JsonValue& answer : Json::parse(process.readAllStandardOutput())) {
        // A null answer still takes a slot. Skipping it would shift the later texts and compare
        // them with the wrong pages.
        if (answer.is_null())
            texts.emplace_back();
        else
            texts.emplace_back(QString::fromStdString(answer.at("textContent").get<std::string>()));
    }
    return texts;
}

QStringList words(const QString& text)
{
    // Runs of white space count as one separator, so line breaks and indentation that differ
    // between the two sides don't lower the similarity.
    return Text::trimmed(text).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// One less the word-level edit distance over the longer word count: 1 for the same words.
double similarity(const QString& a, const QString& b)
{
    const QStringList x = words(a);
    const QStringList y = words(b);
    // Without this, two empty texts would divide zero by zero at the end.
    if (x.isEmpty() && y.isEmpty())
        return 1;
    // A single row of the edit-distance table is enough: after round i, row[j] is the distance
    // between the first i words of x and the first j words of y. Before round one that is j, the
    // words to insert.
    std::vector<qsizetype> row(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // Keeps the previous round's row[j - 1], which the loop is about to overwrite but the
        // match-or-replace step still needs.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const qsizetype above = row[j];
            // The cheapest of dropping a word, adding one, or matching (0) or replacing (1). For
            // "a b c" against "a x c" the distance ends at 1, and the similarity is 1 - 1/3, about
            // 0.67.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return 1.0 - double(row[y.size()]) / double(std::max(x.size(), y.size()));
}

// The running number keeps the sentences of a paragraph distinct, so a lost or moved sentence
// changes the word sequence.
QString prose(const QString& word, int sentences)
{
    QString text;
    for (int i = 0; i < sentences; ++i)
        text += QStringLiteral("Sentence %1 tells the reader about %2 and the long story around it, ").arg(i).arg(word)
            + QStringLiteral("with enough words to read as real writing. ");
    return text.trimmed();
}

// An unknown converter or a failed conversion gives an empty body, which can't reach the
// 500-character floor of the test, so the mistake doesn't pass unnoticed.
QByteArray encoded(const char16_t* converter, const QString& text)
{
    const auto encoding = TextEncoding::fromName(converter);
    return encoding ? encoding->encode(text).value_or(QByteArray()) : QByteArray();
}

QString articleDocument(const QString& head, const QString& body)
{
    return QStringLiteral("<!doctype html><html><head>") + head + QStringLiteral("</head><body>") + body
        + QStringLiteral("</body></html>");
}

// Navigation and footer surround the article so that the extraction has something to leave out.
// The three paragraphs go in through one arg call, which doesn't replace place markers inside the
// inserted text.
QString articleBody(const QString& first, const QString& word)
{
    return QStringLiteral("<nav><a href=\"/\">Home</a> <a href=\"/archive\">Archive</a></nav><article><h1>Title</h1>"
                          "<p>%1</p><p>%2</p><p>%3</p></article><footer>Footer</footer>")
        .arg(first, prose(word, 8), prose(word, 9));
}

std::vector<Page> pages()
{
    std::vector<Page> result;
    // Thirty sentences of about 119 characters come to nearly 3,600.
    const QString longFirst = prose(QStringLiteral("the opening"), 30);  // past 2,000 characters
    result.push_back(
        {"a first paragraph past the excerpt cap, no description",
         articleDocument(QStringLiteral("<title>Blog</title>"), articleBody(longFirst, "gardens")).toUtf8()});
    // The over-long description must not cost the page its article: the test still demands a
    // result with the full text.
    result.push_back(
        {"an og:description of 2,001 characters",
         articleDocument(QStringLiteral("<title>Blog</title><meta property=\"og:description\" content=\"%1\">")
                             .arg(QString(2001, u'd')),
                         articleBody(prose(QStringLiteral("rivers"), 3), "rivers"))
             .toUtf8()});
    // The article shares its form with hidden and submit inputs, so removing the form as page
    // furniture would remove the article too.
    result.push_back({"the whole body inside one form",
                      articleDocument(QStringLiteral("<title>Portal</title>"),
                                      QStringLiteral("<form method=\"post\" action=\"./Article.aspx\" id=\"form1\">"
                                                     "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"dDwtMTA4\">")
                                          + articleBody(prose(QStringLiteral("bridges"), 4), "bridges")
                                          + QStringLiteral("<input type=\"submit\" value=\"Search\"></form>"))
                          .toUtf8()});
    // Charset labels as browsers resolve them.
    const QString chinese
        = QStringLiteral("<p>%1</p>").arg(QStringLiteral("这是一篇新闻报道，讲述了囧嬅嬛镕的故事。").repeated(12));
    const QString chineseDocument = articleDocument(QStringLiteral("<meta charset=\"gb2312\"><title>新闻</title>"),
                                                    QStringLiteral("<article><h1>新闻</h1>") + chinese + chinese
                                                        + chinese + QStringLiteral("</article>"));
    // The text holds characters that GBK has and GB 2312 lacks, so it reads properly only if the
    // gb2312 label is taken as the wider set. Twelve repeats of 20 characters in three paragraphs
    // give 720, above the 500 floor.
    result.push_back({"GBK characters, gb2312 in a meta", encoded(u"gb18030", chineseDocument)});
    result.push_back({"GBK characters, gb2312 in the header", encoded(u"gb18030", chineseDocument), "gb2312"});
    const QString korean
        = QStringLiteral("<p>%1</p>").arg(QStringLiteral("똠방각하 기사는 오늘 발표된 소식을 전합니다. ").repeated(12));
    // This document has no meta charset, so the header label alone tells how to read it.
    result.push_back({"code page 949 text labelled euc-kr",
                      encoded(u"windows-949-2000",
                              articleDocument(QStringLiteral("<title>기사</title>"),
                                              QStringLiteral("<article><h1>기사</h1>") + korean + korean + korean
                                                  + QStringLiteral("</article>"))),
                      "euc-kr"});
    QByteArray utf16Meta = articleDocument(QStringLiteral("<meta charset=\"utf-16\"><title>Plain</title>"),
                                           articleBody(prose(QStringLiteral("harbours"), 4), "harbours"))
                               .toUtf8();
    // An even length matters: read as UTF-16, such a body splits into whole units and could
    // convert to wrong text without an error, whereas an odd length leaves half a unit over.
    if (utf16Meta.size() % 2 != 0)
        utf16Meta += ' ';
    result.push_back({"an even-length ASCII page declaring utf-16 in a meta", utf16Meta});
    return result;
}

// Written by the coroutine and read by the test, so it must outlive the task. Once ended is set,
// either error is filled or result holds the engine's answer, which may be empty.
struct Extraction {
    std::optional<ReadabilityResult> result;
    std::exception_ptr error;
    bool ended = false;
};

// The fetcher's decoding, then the engine.
QCoro::Task<void> extract(ReadabilityEngine& engine, const Page& page, Extraction& run)
{
    // Decoding sits inside the try as well, so its exceptions are kept like the engine's. Catching
    // everything lets ended be set on failure too; otherwise the waiting test would spin until its
    // limit.
    try {
        QString html = PageTextDecoding::decode(page.body, page.headerCharset);
        QCoro::Task<std::optional<ReadabilityResult>> parsing = engine.parse(std::move(html), QUrl(pageURL), {});
        run.result = co_await std::move(parsing);
    } catch (...) {
        run.error = std::current_exception();
    }
    run.ended = true;
}

TEST(ReadabilityAnchorTest, PagesExtractTheTextTheAnchorGives)
{
    const std::vector<Page> fixtures = pages();
    const auto anchors = anchorTexts(fixtures);
    ASSERT_EQ(anchors.size(), fixtures.size());
    // The test never advances this clock; the wait for a page is bounded by webLimit below. Clock
    // and gate are declared before the engine and so are destroyed after it.
    ManualMonotonicClock clock;
    ReadabilitySessionGate gate;
    WebViewReadabilityEngine::Options options;
    options.invocation = ReadabilityInvocationScript::make(testSiteHosts());
    WebViewReadabilityEngine engine(60s, clock, gate, std::move(options));
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const Page& page = fixtures[i];
        SCOPED_TRACE(page.name);
        ASSERT_TRUE(anchors[i]) << "the anchor found no article";
        // Rules out agreement over a scrap of text, such as a title alone.
        ASSERT_GT(anchors[i]->size(), 500);
        Extraction run;
        auto task = extract(engine, page, run);
        ASSERT_TRUE(spinUntil([&] { return run.ended; }, webLimit));
        ASSERT_FALSE(run.error);
        const auto& result = run.result;
        ASSERT_TRUE(result && result->textContent);
        EXPECT_FALSE(result->textBlocks.empty());
        // Leaves room for about one word in a hundred: of 250 words two may differ (0.992) but not
        // three (0.988). The Chinese paragraphs contain no spaces, so each counts as a single word
        // at most, and one wrong character fails the page.
        EXPECT_GE(similarity(*result->textContent, *anchors[i]), 0.99)
            << result->textContent->left(300).toStdString() << "\n--- anchor ---\n"
            << anchors[i]->left(300).toStdString();
    }
}

}  // namespace
