// Time and peak memory of fetching one 8 MiB page from a loopback HTTPS server, plain and gzip.
//
//   pellora-fetch-benchmark [rounds]
//
// The server runs in a child process (this program with --serve), so the peak resident memory
// measured is the fetcher's alone: the peak is reset (/proc/self/clear_refs) before each fetch and
// read (VmHWM) after it, less the resident memory before.
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "platform/foundation/BlockingWait.h"
#include "support/HttpsTestServer.h"
#include "support/LoopbackAddressPolicy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace pellora;

constexpr qsizetype pageBytes = HttpPageFetcher::maximumResponseBytes;

QByteArray page()
{
    // Article-like markup that compresses about as well as real pages.
    QByteArray body = "<html><head><meta charset=\"utf-8\"><title>Benchmark</title></head><body>";
    int paragraph = 0;
    while (body.size() < pageBytes - 64) {
        body += "<p>Paragraph " + QByteArray::number(paragraph++)
            + ": the quick brown fox jumps over the lazy dog, 0123456789 — ünïcødé テキスト.</p>\n";
    }
    body.truncate(pageBytes - 16);
    body += "</body></html>";
    body += QByteArray(pageBytes - body.size(), '\n');
    return body;
}

int serve()
{
    const QByteArray plain = page();
    const QByteArray compressed = test::gzip(plain);
    test::HttpsTestServer server([&](const test::HttpTestRequest& request) {
        if (request.target == "/gzip") {
            auto response = test::HttpTestResponse::html(compressed);
            response.headers.emplace_back("Content-Encoding", "gzip");
            return response;
        }
        return test::HttpTestResponse::html(plain);
    });
    if (!server.listen())
        return 1;
    std::printf("%u %lld\n", unsigned(server.port()), qint64(compressed.size()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

class LoopbackResolver final : public PageAddressResolving {
public:
    QCoro::Task<std::vector<IpAddress>> resolve(QString, std::stop_token) override
    {
        std::vector<IpAddress> answer{*IpAddress::parseLiteral(u"127.0.0.1")};
        co_return answer;
    }
};

struct Sample {
    double milliseconds;
    qint64 peakKiB;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--serve")
        return serve();
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!server.waitForReadyRead(30'000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QList<QByteArray> announced = server.readLine().trimmed().split(' ');
    const QByteArray port = announced.value(0);
    const qint64 compressedBytes = announced.value(1).toLongLong();

    HttpPageFetcher fetcher(HttpPageFetcher::Configuration{
        .diagnostics = std::make_shared<NoopProcessingDiagnosticsRecorder>(),
        .resolver = std::make_shared<LoopbackResolver>(),
        .resolutionTiming = std::make_shared<DurationPageAddressResolutionTiming>(HttpPageFetcher::resolutionTimeout),
        .addressPolicy = std::make_shared<test::LoopbackAddressPolicy>(),
        .recoveryRules = {},
        .loadingOptions = UrlLoadingOptions{.caBundlePath = test::testCaBundlePath()},
    });

    std::printf("page: %lld bytes (gzip %lld bytes), %d rounds each, after one warm-up\n", qint64(pageBytes),
                compressedBytes, rounds);
    for (const char* path : {"/plain", "/gzip"}) {
        const QString url
            = QStringLiteral("https://bench.test:%1%2").arg(QString::fromLatin1(port), QLatin1String(path));
        std::vector<Sample> samples;
        for (int round = 0; round <= rounds; ++round) {
            resetPeak();
            const qint64 before = statusKiB("VmRSS:");
            QElapsedTimer timer;
            timer.start();
            auto task = fetcher.fetch(url, {}, {});
            const FetchedPage fetched = blockingWait(std::move(task));
            const double elapsed = double(timer.nsecsElapsed()) / 1e6;
            const qint64 peak = statusKiB("VmHWM:") - before;
            if (fetched.html.size() < pageBytes / 2) {
                std::fprintf(stderr, "short page\n");
                return 1;
            }
            if (round > 0)
                samples.push_back({elapsed, peak});
        }
        std::sort(samples.begin(), samples.end(),
                  [](const Sample& a, const Sample& b) { return a.milliseconds < b.milliseconds; });
        const Sample& median = samples[samples.size() / 2];
        const auto maxPeak = std::max_element(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
                                 return a.peakKiB < b.peakKiB;
                             })->peakKiB;
        std::printf("%-6s time: median %.1f ms, best %.1f ms; peak resident memory above the start: %.1f MiB (max)\n",
                    path + 1, median.milliseconds, samples.front().milliseconds, double(maxPeak) / 1024.0);
    }
    server.kill();
    server.waitForFinished();
    return 0;
}
