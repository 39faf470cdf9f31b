// Time and peak memory of fetching one 8 MiB page from a loopback HTTPS server, plain and gzip.
//
//   pellora-fetch-benchmark [rounds]
//
// The server runs in a child process (this program with --serve). Time: the median and best of the
// rounds of one fetcher. Memory: in fresh client processes (this program with --memory), after a
// small warm-up fetch the peak is reset (/proc/self/clear_refs) and read after the page's fetch
// (VmHWM), less the resident memory before it: the fetcher's own footprint for one page.
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/Extraction/PageFetchError.h"
#include "platform/foundation/BlockingWait.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoopbackAddressPolicy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace pellora;

// Runs as three kinds of process from one executable, chosen by the first argument. The parent
// starts a server child, reads the port and compressed size from its first output line, and times
// repeated fetches with one fetcher. It then starts short-lived measuring children that fetch from
// the same server and print a single number for the parent to parse. Standard output is therefore
// the channel between processes, and error messages go to standard error. The page is exactly as
// large as the fetcher's response limit.
constexpr qsizetype pageBytes = HttpPageFetcher::maximumResponseBytes;

QByteArray page()
{
    // Article-like markup that compresses about as well as real pages.
    QByteArray body = "<html><head><meta charset=\"utf-8\"><title>Benchmark</title></head><body>";
    int paragraph = 0;
    // Paragraphs are longer than the 64-byte margin, so the loop may overshoot the target. A body
    // that ends 20 bytes over is cut to 16 below the limit, the 14-byte closing tags bring it to 2
    // below, and two newlines fill the rest.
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
    // Both bodies are built before listening, so no request pays for generating or compressing
    // them. The handler refers to them by reference, which holds because the event loop runs
    // inside this function.
    const QByteArray plain = page();
    const QByteArray compressed = test::gzip(plain);
    test::HttpsTestServer server([&](const test::HttpTestRequest& request) {
        if (request.target == "/small")
            return test::HttpTestResponse::html("<p>warm-up</p>");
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
    // Output to a pipe is buffered, and the event loop below does not return by itself; without
    // the flush the parent would wait for a line that never arrives.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Returns the number after the field name, or -1 if the file or field is not found. The name must
// include its colon: for "VmRSS:   20480 kB" the rest is trimmed, split at the space, and gives
// 20480.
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

// The write is flushed when the file object closes at the end of the function, so the peak is
// reset before the caller's next step. If the file cannot be opened, the old peak silently stays.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Answers every host name with the loopback address, so the made-up host in pageUrl needs no DNS.
class LoopbackResolver final : public HostAddressResolving {
public:
    QCoro::Task<std::vector<IpAddress>> resolve(QString, std::stop_token) override
    {
        std::vector<IpAddress> answer{*IpAddress::parseLiteral(u"127.0.0.1")};
        co_return answer;
    }
};

std::unique_ptr<HttpPageFetcher> makeFetcher()
{
    return std::make_unique<HttpPageFetcher>(HttpPageFetcher::Configuration{
        .diagnostics = std::make_shared<NoopProcessingDiagnosticsRecorder>(),
        .resolver = std::make_shared<LoopbackResolver>(),
        .resolutionTiming = std::make_shared<DurationHostAddressResolutionTiming>(HttpPageFetcher::resolutionTimeout),
        .addressPolicy = std::make_shared<test::LoopbackAddressPolicy>(),
        .recoveryRules = {},
        .loadingOptions = UrlLoadingOptions{.caBundlePath = test::testCaBundlePath()},
    });
}

QString pageUrl(const QByteArray& port, const char* path)
{
    return QStringLiteral("https://bench.test:%1%2").arg(QString::fromLatin1(port), QLatin1String(path));
}

// Ends the whole process on a short page; in a measuring child the parent sees this as exit code
// 1. Callers ask for only half the page's byte count because the size here counts UTF-16 units:
// the dash, accented letters and kana make each paragraph 14 units shorter than its bytes.
void fetchOnce(HttpPageFetcher& fetcher, const QString& url, qsizetype atLeast)
{
    auto task = fetcher.fetch(url, {}, {});
    const FetchedPage fetched = blockingWait(std::move(task));
    if (fetched.html.size() < atLeast) {
        std::fprintf(stderr, "short page\n");
        std::exit(1);
    }
}

// In a fresh process: one small fetch (libraries set up, connections and TLS state made), then the
// page; prints the peak resident memory of the page's fetch above the resident memory before it.
int measureMemory(const QByteArray& port, const char* path)
{
    auto fetcher = makeFetcher();
    fetchOnce(*fetcher, pageUrl(port, "/small"), 1);
    // The order matters: this reading must follow the warm-up and precede the page's fetch, and
    // the reset must come between them. With 30,000 KiB here and a later peak of 55,000, the child
    // prints 25,000.
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    fetchOnce(*fetcher, pageUrl(port, path), pageBytes / 2);
    std::printf("%lld\n", statusKiB("VmHWM:") - before);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The child modes are checked first, since otherwise their flags would be read as a round
    // count.
    if (argc > 1 && QByteArray(argv[1]) == "--serve")
        return serve();
    if (argc > 3 && QByteArray(argv[1]) == "--memory")
        return measureMemory(argv[2], argv[3]);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    // The wait also covers building and compressing the page, which the child does before it
    // prints.
    if (!server.waitForReadyRead(30'000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QList<QByteArray> announced = server.readLine().trimmed().split(' ');
    const QByteArray port = announced.value(0);
    const qint64 compressedBytes = announced.value(1).toLongLong();

    auto fetcher = makeFetcher();
    std::printf("page: %lld bytes (gzip %lld bytes); time: %d rounds after one warm-up; memory: 3 fresh processes\n",
                qint64(pageBytes), compressedBytes, rounds);
    for (const char* path : {"/plain", "/gzip"}) {
        std::vector<double> times;
        // Round 0 is fetched but not recorded, so 10 rounds mean 11 fetches and 10 times.
        for (int round = 0; round <= rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            fetchOnce(*fetcher, pageUrl(port, path), pageBytes / 2);
            if (round > 0)
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(times.begin(), times.end());
        qint64 peak = 0;
        // Keeps the highest of the three runs, not their median.
        for (int run = 0; run < 3; ++run) {
            QProcess measuring;
            measuring.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--memory"), QString::fromLatin1(port), QString::fromLatin1(path)});
            if (!measuring.waitForFinished(60'000) || measuring.exitCode() != 0) {
                std::fprintf(stderr, "the memory run failed\n");
                return 1;
            }
            peak = std::max(peak, measuring.readAllStandardOutput().trimmed().toLongLong());
        }
        // The path is printed without its slash. For an even count the median is the upper middle
        // value: the sixth smallest of 10. The peak arrives in KiB, hence the division by 1024.
        std::printf("%-6s time: median %.1f ms, best %.1f ms; peak resident memory of a fetch: %.1f MiB\n", path + 1,
                    times[times.size() / 2], times.front(), double(peak) / 1024.0);
    }
    // The server has no exit of its own, so it is killed and then waited for before its process
    // object is destroyed.
    server.kill();
    server.waitForFinished();
    return 0;
}
