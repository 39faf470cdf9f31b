// pellora-readability-benchmark [--runs N] [--anchor] [--baseline-body FILE]
// Times WebViewReadabilityEngine::parse on synthetic article pages: a tiny page (the fixed cost of
// a run: a fresh profile and page, loading the wrapper, evaluating Readability, tearing down), a
// page of 200 KB, one of 205 KB whose article sits among heavy markup as news sites build them, and
// one of 2,000,000 characters (the largest the engine accepts). The first run of
// the process is reported apart, since it starts the web engine. Each run is split into the part
// before the invocation call (wait, preprocess, load, evaluate) and the call itself (sanitising,
// Readability, text blocks). Pin the CPUs with taskset to compare core counts.
//
// With --anchor the same pages then go through the same library on jsdom in node
// (anchor.js beside this file; node and the npm development packages must be installed), and a
// table gives each page's medians side by side with their ratio and the load average of the run.
// With --baseline-body the runs alternate between the shipped invocation script and one whose body
// is FILE (an older ReadabilityInvocation.js, say), so that a change is measured before and after
// in the same run.

#include "PelloraKit/Extraction/ReadabilityEngineLifecycleObserving.h"
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/web/WebDocumentScheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sched.h>
#include <vector>

using namespace pellora;

namespace {

class PhaseTimer final : public ReadabilityEngineLifecycleObserving {
public:
    void start() { timer_.start(); }
    void webViewCreated(WebView&, WebNavigationDelegate&, WebUIDelegate&) override {}
    void willCallInvocation() override { beforeCall = timer_.elapsed(); }
    QCoro::Task<void> willBeginCleanup() override
    {
        callEnded = timer_.elapsed();
        co_return;
    }
    void didTearDown(WebView&) override {}

    qint64 beforeCall = 0;
    qint64 callEnded = 0;

private:
    QElapsedTimer timer_;
};

QString words(std::mt19937& random, int count)
{
    static const char* vocabulary[]
        = {"the",       "council", "announced", "new",       "rules",   "for",     "housing", "market", "prices",
           "residents", "said",    "would",     "change",    "several", "years",   "after",   "report", "showed",
           "growth",    "across",  "region",    "officials", "expect",  "further", "debate"};
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += u' ';
        text += QLatin1String(vocabulary[random() % std::size(vocabulary)]);
        if (i % 14 == 13)
            text += u'.';
    }
    return text + u'.';
}

// A news page: head with metadata, scripts and styles, navigation, the article's paragraphs, a
// footer; paragraphs are added until the page has `characters` characters (UTF-16 units here, all
// ASCII).
QString page(qsizetype characters)
{
    std::mt19937 random(7);
    QString head = QStringLiteral("<!doctype html><html><head><title>Benchmark article</title>"
                                  "<meta property=\"og:title\" content=\"Benchmark article\">"
                                  "<meta name=\"description\" content=\"A synthetic page.\">"
                                  "<link rel=\"icon\" href=\"/icon.png\">"
                                  "<style>body{font-family:serif} .nav{display:flex}</style>"
                                  "<script>window.analytics = {track: function () {}};</script>"
                                  "<script type=\"application/ld+json\">{\"@type\":\"NewsArticle\","
                                  "\"headline\":\"Benchmark article\",\"datePublished\":\"2024-03-05\"}</script>"
                                  "</head><body><nav class=\"nav\"><a href=\"/\">Home</a><a href=\"/news\">News</a>"
                                  "</nav><main><article><h1>Benchmark article</h1>");
    const QString tail = QStringLiteral("</article></main><footer><p>Footer text</p></footer>"
                                        "<script>analytics.track('view');</script></body></html>");
    QString body;
    while (head.size() + body.size() + tail.size() < characters)
        body += QStringLiteral("<p>") + words(random, 40 + int(random() % 120)) + QStringLiteral("</p>\n");
    QString html = head + body + tail;
    if (html.size() > characters)
        html = head + body.left(characters - head.size() - tail.size()) + tail;
    return html;
}

// A news page as sites build them: the article among navigation menus, a sidebar of link lists,
// share buttons, figures with source sets, inline scripts, styles and comments, everything in
// nested containers with class names; `characters` as for page().
QString markupHeavyPage(qsizetype characters)
{
    std::mt19937 random(11);
    const auto links = [&](const char* section, int count) {
        QString list = QStringLiteral("<ul class=\"menu menu--%1\">").arg(QLatin1String(section));
        for (int i = 0; i < count; ++i)
            list += QStringLiteral("<li class=\"menu__item\"><a class=\"menu__link\" href=\"/%1/%2\" "
                                   "data-track=\"nav-%2\">%3</a></li>")
                        .arg(QLatin1String(section))
                        .arg(i)
                        .arg(words(random, 2 + int(random() % 4)));
        return list + QStringLiteral("</ul>");
    };
    QString head = QStringLiteral("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                                  "<title>Benchmark article | News</title>"
                                  "<meta property=\"og:title\" content=\"Benchmark article\">"
                                  "<link rel=\"stylesheet\" href=\"/css/site.css\"><link rel=\"icon\" href=\"/i.png\">"
                                  "<style>.menu{display:flex}.hidden{display:none}</style>"
                                  "<script>window.dataLayer=[];function gtag(){dataLayer.push(arguments)}</script>"
                                  "</head><body class=\"page page--article\"><!-- header -->"
                                  "<header class=\"site-header\"><div class=\"container\"><div class=\"row\">")
        + links("main", 30) + QStringLiteral("</div></div></header><div class=\"layout\"><aside class=\"sidebar\">")
        + links("popular", 40) + links("latest", 40)
        + QStringLiteral("</aside><main id=\"content\"><article class=\"article\"><div class=\"article__header\">"
                         "<h1 class=\"article__title\">Benchmark article</h1><div class=\"byline\">By "
                         "<a rel=\"author\" href=\"/staff/writer\">A Writer</a></div><div class=\"share\">"
                         "<button class=\"share__button\" onclick=\"share('x')\">Share</button></div></div>"
                         "<div class=\"article__body\">");
    const QString tail = QStringLiteral("</div></article></main></div><footer class=\"site-footer\">")
        + links("footer", 30) + QStringLiteral("</footer><script>gtag('event','view');</script></body></html>");
    QString body;
    for (int i = 0; head.size() + body.size() + tail.size() < characters; ++i) {
        if (i % 6 == 5)
            body += QStringLiteral("<figure class=\"figure\"><picture><source srcset=\"/img/%1.webp 1x, "
                                   "/img/%1@2x.webp 2x\"><img class=\"figure__img\" src=\"/img/%1.jpg\" alt=\"\" "
                                   "loading=\"lazy\"></picture><figcaption>%2</figcaption></figure>")
                        .arg(i)
                        .arg(words(random, 8));
        if (i % 9 == 8)
            body += QStringLiteral("<div class=\"ad-slot\"><!-- ad --><script>gtag('ad',%1)</script></div>").arg(i);
        body
            += QStringLiteral("<div class=\"paragraph-wrapper\"><p class=\"paragraph\">%1 <a href=\"/topic/%2\">%3</a> "
                              "<em>%4</em> %5</p></div>\n")
                   .arg(words(random, 20 + int(random() % 40)))
                   .arg(i)
                   .arg(words(random, 2))
                   .arg(words(random, 3))
                   .arg(words(random, 20 + int(random() % 40)));
    }
    return head + body + tail;
}

struct Sample {
    qint64 total;
    qint64 beforeCall;
    qint64 call;
};

Sample runOnce(const QString& html, ReadabilitySessionGate& gate, const std::optional<QString>& invocation = {})
{
    auto timer = std::make_shared<PhaseTimer>();
    WebViewReadabilityEngine::Options options;
    options.invocation = invocation;
    options.testHooks.lifecycleObserver = timer;
    WebViewReadabilityEngine engine(std::chrono::seconds(60), SystemMonotonicClock::continuous(), gate, options);
    QElapsedTimer total;
    timer->start();
    total.start();
    const auto result
        = blockingWait(engine.parse(html, QUrl(QStringLiteral("https://news.example.com/2024/article")), {}));
    const qint64 elapsed = total.elapsed();
    if (!result || result->textBlocks.empty())
        std::fprintf(stderr, "warning: no article extracted\n");
    return {elapsed, timer->beforeCall, timer->callEnded - timer->beforeCall};
}

double loadAverage()
{
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

Sample median(std::vector<Sample> samples)
{
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.total < b.total; });
    return samples[samples.size() / 2];
}

// The same library on jsdom in node, one process for the whole run, so that its runs can
// alternate with the engine's under the same load.
class Anchor {
public:
    // False when node or its packages are missing, or node does not start.
    bool start()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty() || !QFile::exists(QStringLiteral(PELLORA_SOURCE_DIR "/node_modules/jsdom/package.json"))) {
            std::fprintf(stderr, "anchor: node or the jsdom package is missing (run scripts/setup)\n");
            return false;
        }
        process_.setWorkingDirectory(QStringLiteral(PELLORA_SOURCE_DIR));
        process_.start(node, {QStringLiteral(PELLORA_SOURCE_DIR "/tools/readability-benchmark/anchor.js")});
        return process_.waitForStarted();
    }

    // Milliseconds of one run of jsdom's parse plus the library's parse() on the page.
    std::optional<double> time(const QString& html)
    {
        const nlohmann::json request
            = {{"mode", "time"},
               {"runs", 1},
               {"pages", {{{"html", html.toStdString()}, {"url", "https://news.example.com/2024/article"}}}}};
        process_.write(QByteArray::fromStdString(request.dump()) + '\n');
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(-1)) {
                std::fprintf(stderr, "anchor failed: %s\n", process_.readAllStandardError().constData());
                return std::nullopt;
            }
        }
        return nlohmann::json::parse(process_.readLine().toStdString()).at(0).at(0).get<double>();
    }

    ~Anchor()
    {
        process_.closeWriteChannel();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

// The shipped invocation script with its body replaced by the file's text.
std::optional<QString> invocationWithBody(const char* path)
{
    QFile shipped(KitLocalization::kitBundlePath() + QStringLiteral("/ReadabilityInvocation.js"));
    QFile replacement(QString::fromLocal8Bit(path));
    if (!shipped.open(QIODevice::ReadOnly) || !replacement.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString script = WebViewReadabilityEngine::defaultInvocation();
    const QString body = QString::fromUtf8(shipped.readAll());
    const qsizetype at = script.indexOf(body);
    if (at < 0)
        return std::nullopt;
    return script.replace(at, body.size(), QString::fromUtf8(replacement.readAll()));
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* name, qsizetype characters, std::vector<Sample> samples)
{
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.total < b.total; });
    const Sample& median = samples[samples.size() / 2];
    std::printf("%-22s %10lld %8zu %10lld %10lld %10lld %10lld %10lld\n", name, static_cast<long long>(characters),
                samples.size(), static_cast<long long>(samples.front().total), static_cast<long long>(median.total),
                static_cast<long long>(samples.back().total), static_cast<long long>(median.beforeCall),
                static_cast<long long>(median.call));
}

}  // namespace

int main(int argc, char** argv)
{
    WebDocumentScheme::registerScheme();
    QApplication app(argc, argv);
    int runs = 5;
    bool anchor = false;
    const char* baselineBody = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, QByteArray(argv[++i]).toInt());
        else if (QByteArray(argv[i]) == "--anchor")
            anchor = true;
        else if (QByteArray(argv[i]) == "--baseline-body" && i + 1 < argc)
            baselineBody = argv[++i];
    }

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    const double loadBefore = loadAverage();
    std::printf("CPUs available: %d, runs per page: %d, load average %.2f (milliseconds; median split into "
                "before-call and call)\n",
                CPU_COUNT(&cpus), runs, loadBefore);

    ReadabilitySessionGate gate;
    const QString tiny = QStringLiteral("<!doctype html><title>Tiny</title><p>One short paragraph.</p>");
    const QString medium = page(200 * 1024);
    const QString heavy = markupHeavyPage(205 * 1024);
    const QString large = page(2'000'000);

    std::printf("%-22s %10s %8s %10s %10s %10s %10s %10s\n", "page", "characters", "runs", "min", "median", "max",
                "beforeCall", "call");
    report("first run (tiny)", tiny.size(), {runOnce(tiny, gate)});
    const struct {
        const char* name;
        const QString& html;
    } pages[] = {{"fixed cost (tiny)", tiny},
                 {"200 KB page", medium},
                 {"205 KB heavy markup", heavy},
                 {"2,000,000 characters", large}};
    std::optional<QString> baseline;
    if (baselineBody && !(baseline = invocationWithBody(baselineBody))) {
        std::fprintf(stderr, "cannot read %s or the shipped invocation script\n", baselineBody);
        return 1;
    }
    Anchor jsdom;
    if (anchor && !jsdom.start())
        return 1;
    std::vector<double> projectMedians;
    std::vector<double> baselineMedians;
    std::vector<double> anchorMedians;
    for (const auto& entry : pages) {
        std::vector<Sample> samples;
        std::vector<Sample> baselineSamples;
        std::vector<double> anchorSamples;
        // Alternating, so that the load falls alike on every side.
        for (int i = 0; i < runs; ++i) {
            samples.push_back(runOnce(entry.html, gate));
            if (baseline)
                baselineSamples.push_back(runOnce(entry.html, gate, baseline));
            if (anchor) {
                const auto milliseconds = jsdom.time(entry.html);
                if (!milliseconds)
                    return 1;
                anchorSamples.push_back(*milliseconds);
            }
        }
        projectMedians.push_back(double(median(samples).total));
        report(entry.name, entry.html.size(), samples);
        if (baseline) {
            baselineMedians.push_back(double(median(baselineSamples).total));
            report("  baseline", entry.html.size(), baselineSamples);
        }
        if (anchor)
            anchorMedians.push_back(medianOf(anchorSamples));
    }
    if (!anchor)
        return 0;

    std::printf("\nmedians of %d runs, project (web view) against the anchor (jsdom), load average %.2f before, "
                "%.2f after\n",
                runs, loadBefore, loadAverage());
    std::printf("%-22s %12s %12s %8s", "page", "project ms", "jsdom ms", "ratio");
    if (baseline)
        std::printf(" %12s %8s", "baseline ms", "ratio");
    std::printf("\n");
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        const double jsdom = anchorMedians[i];
        std::printf("%-22s %12.0f %12.0f %8.2f", pages[i].name, projectMedians[i], jsdom,
                    jsdom > 0 ? projectMedians[i] / jsdom : 0.0);
        if (baseline)
            std::printf(" %12.0f %8.2f", baselineMedians[i], jsdom > 0 ? baselineMedians[i] / jsdom : 0.0);
        std::printf("\n");
    }
    return 0;
}
