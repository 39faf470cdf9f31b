// Measures the embedded cloud record service in a private temporary root:
// single-record saves per second, 100-record batch saves per second, and the latency of a feed
// page of 100 records.  pellora-cloud-benchmark [SINGLE_SAVES] [FEED_RECORDS]
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/BlockingWait.h"
#include "tools/benchmark-support/BenchmarkCloudContainer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace pellora;

namespace {

// The index makes the record name unique within the zone; the 600-byte payload gives each record
// the same size.
CloudRecord makeRecord(const CloudZoneID& zone, int index)
{
    CloudRecord record(QStringLiteral("CompanionRecordV1"),
                       CloudRecordID{QStringLiteral("client-BENCH/job-%1").arg(index), zone});
    record.setField(QStringLiteral("version"), qint64(1));
    record.setField(QStringLiteral("payload"), QByteArray(600, 'x'));
    return record;
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that isn't a number, and the lower bounds turn that into 1 save here
    // and 100 records below. No argument means 500 and 2,000.
    const int singleSaves = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int feedRecords = argc > 2 ? std::max(100, atoi(argv[2])) : 2000;

    BenchmarkCloudContainer cloud(QStringLiteral("cloud"));
    CloudContainer& container = cloud.container();
    CloudDatabase database = container.privateCloudDatabase();
    const CloudZoneID zone{QStringLiteral("PelloraCompanionV2"), CloudZoneID::defaultOwnerName()};
    // The zone is created before any record goes into it, and outside the timing.
    blockingWait(database.saveZone(zone, {}));

    QElapsedTimer timer;
    timer.start();
    // Each save is waited for before the next starts, so the rate is that of one caller with no
    // overlap.
    for (int i = 0; i < singleSaves; ++i)
        blockingWait(database.modifyRecords({makeRecord(zone, i)}, {}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    const double single = singleSaves / seconds(timer);

    // Numbering goes on after the single saves, so no name is used twice. With the defaults, 500
    // records exist already and 1,500 more go in as 15 batches.
    int index = singleSaves;
    timer.restart();
    while (index < feedRecords) {
        std::vector<CloudRecord> batch;
        for (int i = 0; i < 100 && index < feedRecords; ++i)
            batch.push_back(makeRecord(zone, index++));
        blockingWait(database.modifyRecords(std::move(batch), {}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    }
    const int batched = feedRecords - singleSaves;
    // When the single saves already reach the feed size, the loop above does not run and the rate
    // is given as 0.
    const double batchRate = batched > 0 ? batched / seconds(timer) : 0;

    std::vector<double> pageMilliseconds;
    // No token means the feed is read from the zone's beginning; each page's token then continues
    // where that page ended.
    std::optional<CloudServerChangeToken> token;
    for (;;) {
        timer.restart();
        const CloudZoneChanges page = blockingWait(database.fetchZoneChanges(zone, token, 100, {}));
        // Shorter pages, such as a last partial one, are left out because they would pull the
        // times down.
        if (page.changedRecords.size() == 100)
            pageMilliseconds.push_back(seconds(timer) * 1000);
        token = page.token;
        if (!page.moreComing)
            break;
    }
    // Sorted for the median, taken at the middle index, and for the maximum, which is then the
    // last element.
    std::sort(pageMilliseconds.begin(), pageMilliseconds.end());
    double sum = 0;
    for (double ms : pageMilliseconds)
        sum += ms;

    std::printf("single-record saves: %d, %.0f saves/s\n", singleSaves, single);
    std::printf("100-record batch saves: %d records, %.0f records/s\n", batched, batchRate);
    if (!pageMilliseconds.empty()) {
        std::printf("feed page of 100 records: %zu pages, median %.2f ms, mean %.2f ms, max %.2f ms\n",
                    pageMilliseconds.size(), pageMilliseconds[pageMilliseconds.size() / 2],
                    sum / pageMilliseconds.size(), pageMilliseconds.back());
    }
    return 0;
}
