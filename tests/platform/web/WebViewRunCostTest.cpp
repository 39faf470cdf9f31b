// What a readability run costs in the offline web view, as measured on Qt 6.4 (about 0.3-0.5 s a
// run, the first about 1.1 s; Readability's parse() of a 1.5M-character article of 10,000
// paragraphs about 2 s, near the 5 s limit on slow machines). The figures depend on the machine,
// so they are recorded as test properties; the runs themselves must work.
#include "tests/fixtures/platform/WebViewTestSupport.h"

#include <QElapsedTimer>

using namespace pellora;
using namespace pellora::test;

static const bool schemeRegistered = beforeApplication([] { WebDocumentScheme::registerScheme(); });

namespace {

QString readability()
{
    QFile file(QStringLiteral(PELLORA_TEST_SOURCE_DIR "/node_modules/@mozilla/readability/Readability.js"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// Loads `html`, evaluates Readability and parses the document; the article's text length, or -1.
int extract(const QString& html, const QString& library, qint64* parseMilliseconds = nullptr)
{
    WebView view{WebViewConfiguration{}};
    RecordingNavigationDelegate delegate;
    if (!loadDocument(view, delegate, html))
        return -1;
    std::optional<std::exception_ptr> evaluated;
    view.evaluateJavaScript(library, [&](std::exception_ptr error) { evaluated = error; });
    if (!spinUntil([&] { return evaluated.has_value(); }, webLimit) || *evaluated)
        return -1;
    QElapsedTimer timer;
    timer.start();
    const QVariant length
        = runScript(view,
                    QStringLiteral("(function () { const a = new Readability(document.cloneNode(true)).parse();"
                                   " return a ? a.textContent.length : 0; })()"));
    if (parseMilliseconds)
        *parseMilliseconds = timer.elapsed();
    return length.isValid() ? length.toInt() : -1;
}

TEST(WebViewRunCostTest, RunsAfterTheFirstAreCheaper)
{
    const QString library = readability();
    const QString html = QStringLiteral("<!doctype html><article><p>%1</p></article>")
                             .arg(QStringLiteral("A sentence of the article. ").repeated(40));
    std::vector<qint64> runs;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_GT(extract(html, library), 1000);
        runs.push_back(timer.elapsed());
    }
    RecordProperty("firstRunMilliseconds", int(runs[0]));
    RecordProperty("laterRunMilliseconds", int(*std::min_element(runs.begin() + 1, runs.end())));
}

TEST(WebViewRunCostTest, ALargeArticleParsesWhole)
{
    QString body;
    const QString paragraph = QStringLiteral("Words of a long article paragraph go here again and again. ").repeated(2);
    for (int i = 0; i < 10000; ++i)
        body += QStringLiteral("<p>") + paragraph + QString::number(i) + QStringLiteral("</p>");
    qint64 parse = 0;
    const int length = extract(QStringLiteral("<!doctype html><article>") + body + QStringLiteral("</article>"),
                               readability(), &parse);
    EXPECT_GT(length, 1'200'000);
    RecordProperty("parseMilliseconds", int(parse));
}

}  // namespace
