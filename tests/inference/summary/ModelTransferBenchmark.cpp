// Throughput figures, not tests: run with
//   build/tests/test_inference_summary --gtest_also_run_disabled_tests --gtest_filter='*Benchmark*'
#include "ModelTestFiles.h"
#include "inference/summary/ModelFileChecks.h"
#include "platform/foundation/Sha256.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>

using namespace pellora;
using namespace pellora::test;

namespace {

constexpr qint64 gibibyte = qint64(1) << 30;

double megabytesPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / 1e6 / (double(nanoseconds) / 1e9);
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
