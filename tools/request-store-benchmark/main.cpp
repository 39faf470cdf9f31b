// Measures the shared request store on disk, in a private temporary directory: enqueues into an
// empty scope and into one that already holds ENTRIES entries, all pending (each carrying its
// intake, the worst case) or all sent, and the read of the due intakes at that size.
//   pellora-request-store-benchmark [ENTRIES] [RUNS]
#include "PelloraShareCore/Identity/ShareCompanionSettings.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "platform/foundation/Uuid.h"
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

using namespace pellora;

namespace {

const QString scope = QStringLiteral("benchmark-account");
const Date since{700000000};

ShareCompanionIntake makeIntake(int index)
{
    return ShareCompanionIntake(Uuid::random(), Uuid::random(),
                                QStringLiteral("https://example.com/articles/%1?ref=feed").arg(index),
                                QStringLiteral("An article shared for the benchmark, number %1").arg(index),
                                std::nullopt, Date{700000100.0 + index}, scope, since, 1);
}

void measure(const char* label, int entries, int runs, bool sent)
{
    QTemporaryDir directory;
    const SharedCompanionStore store(directory.path());
    for (int i = 0; i < entries; ++i) {
        const ShareCompanionIntake intake = makeIntake(i);
        store.enqueue(intake);
        if (sent)
            store.markSent(intake.id(), intake.digest(), scope);
    }
    BenchmarkFigures enqueues;
    for (int i = 0; i < runs; ++i) {
        const ShareCompanionIntake intake = makeIntake(entries + i);
        QElapsedTimer timer;
        timer.start();
        store.enqueue(intake);
        enqueues.add(elapsedMilliseconds(timer));
    }
    std::printf("%s, %d entries: %.0f enqueues/s\n", label, entries, 1000.0 / enqueues.median());
    enqueues.print("  enqueue", "enqueues");
    BenchmarkFigures reads;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        (void)store.pendingIntakes(scope, Date{700000200});
        reads.add(elapsedMilliseconds(timer));
    }
    reads.print("  pendingIntakes", "reads");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 1600;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    measure("empty scope", 0, runs, false);
    measure("all pending", entries, runs, false);
    measure("all sent", entries, runs, true);
    return 0;
}
