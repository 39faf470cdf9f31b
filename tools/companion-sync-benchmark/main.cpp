// Measures the companion sync service on the embedded cloud stand-in, in a private temporary root:
// a sync pass that applies 10 change pages of 100 records to a fresh local store, and the Mac's
// claim → complete round trip of one job.
//   pellora-companion-sync-benchmark [PASSES] [ROUND_TRIPS]
#include "PelloraKit/CompanionSync/CompanionCloudTransport.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/Uuid.h"
#include "tools/benchmark-support/BenchmarkCloudContainer.h"
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace pellora;

namespace {

// Builds one simulated cloud zone, then uses it for two measurements in sequence. The phone-side
// transport fills the zone with a control, jobs and heads, and the Mac-side transport reads it
// through a sync service backed by a local store. The first measurement gives each sync pass its
// own empty store. The second syncs one more store untimed, then claims and completes jobs from
// the saved request ids one after another. One timestamp, taken at the start, serves for the
// records, syncs, claims and results.
const QUuid phone = *Uuid::parse(u"D0D0D0D0-0000-4000-8000-0000000000D0");
// Both ids are dereferenced unchecked during static initialisation, so the literals must stay
// parseable.
const QUuid mac = *Uuid::parse(u"2C2C2C2C-0000-4000-8000-00000000002C");
// The control, every job input and every result carry this same number, so change it only here.
constexpr qint64 generation = 3;

// The target Mac and generation repeat those in the control saved by main, so each job is
// addressed to the Mac that later claims it.
CompanionJob makeJob(const QUuid& request, const QUuid& bookmark, Date now)
{
    CompanionInput input
        = CompanionInput::make(bookmark, QString(64, u'a'), QStringLiteral("A benchmark article"), QString(2000, u'x'),
                               QStringLiteral("standardArticle"), QStringLiteral("en"));
    input.targetMacID = mac;
    input.ownerGeneration = generation;
    return CompanionJob::make(request, std::move(input), now);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that atoi reads as 0 is raised to 1, so the figures have at least one sample.
    const int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int roundTrips = argc > 2 ? std::max(1, atoi(argv[2])) : 50;

    BenchmarkCloudContainer cloud(QStringLiteral("companion-sync"));
    CloudContainer& container = cloud.container();
    const QString& scope = cloud.scope();
    CompanionCloudTransport phoneSide(container, scope, phone);
    // Takes the phone's id as well, because both transports must work on the same zone.
    CompanionCloudTransport macSide(container, scope, phone);
    const SystemClock clock;
    const Date now = clock.now();

    // The phone's zone: its control selecting this Mac, 500 jobs and the heads of 499 of them:
    // exactly 10 pages of 100 records.
    std::vector<QUuid> requests;
    CompanionTransport::Records batch;
    batch.emplace_back(CompanionControl::make(mac, generation, 0, true, now, std::nullopt,
                                              CompanionPairingApproval{mac, generation, Uuid::random()}),
                       std::nullopt);
    for (int i = 0; i < 500; ++i) {
        const QUuid request = Uuid::random();
        const QUuid bookmark = Uuid::random();
        requests.push_back(request);
        batch.emplace_back(makeJob(request, bookmark, now), std::nullopt);
        if (i < 499)
            batch.emplace_back(CompanionHead::make(bookmark, request, 0, std::nullopt, false), std::nullopt);
        // The control makes the first batch odd: 1 + 49 × 2 = 99 records. Nine batches of 100
        // follow, and the last holds only job 499, which has no head: 99 + 900 + 1 = 1000. No
        // batch exceeds 100.
        if (batch.size() >= 99 || i == 499) {
            blockingWait(phoneSide.save(std::move(batch), {}));
            // A moved-from vector has an unspecified state, so it is cleared before reuse.
            batch.clear();
        }
    }

    BenchmarkFigures passTimes;
    std::size_t cachedRecords = 0;
    int pages = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // The folder name contains the pass number, so no pass finds records cached by an earlier
        // one. Opening the store stays outside the timer.
        CompanionLocalStore store(cloud.rootPath() + QStringLiteral("/stores-%1").arg(pass), scope);
        CompanionSyncService service(macSide, store, clock, SystemMonotonicClock::continuous());
        // Restarted for each pass, so the printed page count is that of the last pass, not a sum.
        pages = 0;
        QElapsedTimer timer;
        timer.start();
        blockingWait(service.sync(now,
                                  [&]() -> QCoro::Task<void> {
                                      ++pages;
                                      co_return;
                                  },
                                  {}));
        passTimes.add(elapsedMilliseconds(timer));
        const CompanionCachedPage cache = store.cache();
        cachedRecords = cache.jobs.size() + cache.heads.size() + (cache.control ? 1 : 0);
    }

    CompanionLocalStore store(cloud.rootPath() + QStringLiteral("/stores-jobs"), scope);
    CompanionSyncService service(macSide, store, clock, SystemMonotonicClock::continuous());
    // Fills the new store before the first claim and is left out of the round-trip times.
    blockingWait(service.sync(now, {}, {}));
    BenchmarkFigures claimTimes, completeTimes, roundTripTimes;
    // Request 499 was saved without a head, so only indexes 0 to 498 are used; asking for 1000
    // round trips still gives 499.
    for (int i = 0; i < std::min(roundTrips, 499); ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<CompanionWork> work = blockingWait(service.claimWork(requests[i], mac, now, {}));
        // Read while the timer keeps running: with 3 ms here and 8 ms at the end, completion
        // counts as 5 ms, which includes building the result.
        const double claimed = elapsedMilliseconds(timer);
        if (!work) {
            std::fprintf(stderr, "job %d was not claimable\n", i);
            return 1;
        }
        CompanionResult result = CompanionResult::make(
            requests[i], QString(64, u'a'), QStringLiteral("A summary of the article."), QStringLiteral("model-1"),
            QStringLiteral("prompt-1"), now, std::nullopt, std::nullopt, std::nullopt);
        // Without a device context in the control the service keeps the caller's client fields.
        result.clientDeviceID = phone;
        result.macID = mac;
        result.ownerGeneration = generation;
        blockingWait(service.completeWork(result, work->claim(), mac, now, {}));
        const double total = elapsedMilliseconds(timer);
        claimTimes.add(claimed);
        completeTimes.add(total - claimed);
        roundTripTimes.add(total);
    }

    std::printf("sync pass applying %d pages (%zu records cached) to a fresh store: %d passes, median %.1f ms, "
                "min %.1f ms, max %.1f ms (%.2f ms per page)\n",
                pages, cachedRecords, passes, passTimes.median(), passTimes.minimum(), passTimes.maximum(),
                passTimes.median() / std::max(pages, 1));
    std::printf("claim -> complete round trip: %zu jobs, median %.2f ms (claim %.2f ms, complete %.2f ms), "
                "min %.2f ms, max %.2f ms\n",
                roundTripTimes.count(), roundTripTimes.median(), claimTimes.median(), completeTimes.median(),
                roundTripTimes.minimum(), roundTripTimes.maximum());
    return 0;
}
