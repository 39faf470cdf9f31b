// pellora-readability-benchmark [--runs N]
// Times WebViewReadabilityEngine::parse on synthetic article pages: a tiny page (the fixed cost of
// a run: a fresh profile and page, loading the wrapper, evaluating Readability, tearing down), a
// page of 200 KB and one of 2,000,000 characters (the largest the engine accepts). The first run of
// the process is reported apart, since it starts the web engine. Each run is split into the part
// before the invocation call (wait, preprocess, load, evaluate) and the call itself (sanitising,
// Readability, text blocks). Pin the CPUs with taskset to compare core counts.

#include "PelloraKit/Extraction/ReadabilityEngineLifecycleObserving.h"
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/web/WebDocumentScheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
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

struct Sample {
    qint64 total;
    qint64 beforeCall;
    qint64 call;
};

Sample runOnce(const QString& html, ReadabilitySessionGate& gate)
{
    auto timer = std::make_shared<PhaseTimer>();
    WebViewReadabilityEngine::Options options;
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
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf("CPUs available: %d, runs per page: %d (milliseconds; median split into before-call and call)\n",
                CPU_COUNT(&cpus), runs);

    ReadabilitySessionGate gate;
    const QString tiny = QStringLiteral("<!doctype html><title>Tiny</title><p>One short paragraph.</p>");
    const QString medium = page(200 * 1024);
    const QString large = page(2'000'000);

    std::printf("%-22s %10s %8s %10s %10s %10s %10s %10s\n", "page", "characters", "runs", "min", "median", "max",
                "beforeCall", "call");
    report("first run (tiny)", tiny.size(), {runOnce(tiny, gate)});
    const struct {
        const char* name;
        const QString& html;
    } pages[] = {{"fixed cost (tiny)", tiny}, {"200 KB page", medium}, {"2,000,000 characters", large}};
    for (const auto& entry : pages) {
        std::vector<Sample> samples;
        for (int i = 0; i < runs; ++i)
            samples.push_back(runOnce(entry.html, gate));
        report(entry.name, entry.html.size(), samples);
    }
    return 0;
}
