// Throughput figures, not tests: run with
//   build/tests/test_inference_summary --gtest_also_run_disabled_tests --gtest_filter='*Benchmark*'
#include "ModelTestFiles.h"
#include "inference/summary/CompanionModelHTTPDownload.h"
#include "inference/summary/ModelFileChecks.h"
#include "platform/foundation/Sha256.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>
#include <time.h>

using namespace pellora;
using namespace pellora::test;

namespace {

constexpr qint64 gibibyte = qint64(1) << 30;

double megabytesPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / 1e6 / (double(nanoseconds) / 1e9);
}

// Processor time of the calling thread so far.
qint64 threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

TEST(ModelTransferBenchmark, DISABLED_VerificationOfOneGibibyte)
{
    ScratchDirectory scratch;
    const QString path = scratch.file("model.safetensors");
    Sha256 digest;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block = sampleBytes(ModelFileChecks::chunkBytes, 'v');
        for (qint64 written = 0; written < gibibyte; written += block.size()) {
            ASSERT_EQ(file.write(block), block.size());
            digest.addData(block);
        }
    }
    const QString sha256 = digest.resultHex();
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        ModelFileChecks::verifyModelFile(path, gibibyte, sha256, {});
        best = std::max(best, megabytesPerSecond(gibibyte, timer.nsecsElapsed()));
    }
    std::printf("verification of 1 GiB (file in the page cache): %.0f MB/s (best of 3)\n", best);
}

TEST(ModelTransferBenchmark, DISABLED_LoopbackDownload)
{
    constexpr qint64 size = 256 * 1024 * 1024;
    const QByteArray body = sampleBytes(size, 'd');
    HttpsTestServer server([&](const HttpTestRequest&) {
        HttpTestResponse response;
        response.body = body;
        return response;
    });
    ASSERT_TRUE(server.listen());
    const CompanionModelHTTPDownload transport(ModelHubHosts(QStringLiteral("bench.test"), QString()),
                                               loopbackOptions(server.port()));
    ScratchDirectory scratch;
    double best = 0;
    double bestClient = 0;
    for (int run = 0; run < 3; ++run) {
        const QString destination = scratch.file(QStringLiteral("model-%1").arg(run));
        std::atomic<bool> done = false;
        std::exception_ptr error;
        qint64 clientNanoseconds = 0;
        QElapsedTimer timer;
        timer.start();
        std::thread worker([&] {
            try {
                transport.download(QUrl(QStringLiteral("https://bench.test/file")), destination, size, {}, {});
            } catch (...) {
                error = std::current_exception();
            }
            clientNanoseconds = threadCpuNanoseconds();
            done = true;
        });
        ASSERT_TRUE(spinUntil([&] { return done.load(); }, std::chrono::minutes(5)));
        worker.join();
        ASSERT_FALSE(error);
        best = std::max(best, megabytesPerSecond(size, timer.nsecsElapsed()));
        bestClient = std::max(bestClient, megabytesPerSecond(size, clientNanoseconds));
        QFile::remove(destination);
    }
    // The test server runs on this process's main thread and is slower than the client; the
    // client's own processor time shows what the download itself costs.
    std::printf("loopback HTTPS download of 256 MiB to disk: %.0f MB/s wall clock, %.0f MB/s of the downloading "
                "thread's processor time (best of 3)\n",
                best, bestClient);
}
