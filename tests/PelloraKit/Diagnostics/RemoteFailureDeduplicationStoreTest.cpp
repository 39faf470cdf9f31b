/*
 * Exercises a store that lets each pair of failure fingerprint and app version be reported once. A
 * claim on a pair is settled by reporting or releasing it, and later claims on a reported pair are
 * only counted. The tests share one scratch path, a hand-moved clock and an injected writer.
 * Building a second store on the same path stands in for a restart, so it knows only what the
 * first one wrote. Other tests plant a file by hand before loading, or call the record limit
 * directly on a map.
 */
#include "PelloraKit/Diagnostics/RemoteFailureDeduplicationStore.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Iso8601.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/ManualClock.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {

// Repeats the character 64 times, the one length that claims accept. The character has to be lower
// case where it is a letter, since 64 times 'A' is refused below.
QString fingerprint(char digit)
{
    return QString(64, QLatin1Char(digit));
}
QString iso(double seconds)
{
    return *Iso8601::text(Date(seconds));
}

class RemoteFailureDeduplicationStoreTest : public ::testing::Test {
protected:
    test::ScratchDirectory scratch;
    ManualClock clock{Date(1000000)};
    // Built from scratch, so it has to stay declared after it.
    QString path = scratch.file(QStringLiteral("Diagnostics/remote-failure-dedup-v1.json"));
    int writes = 0;
    bool failWrites = false;
    // When false, writes are still counted but nothing reaches the disk, so another store on the
    // same path starts empty.
    bool diskWrites = true;

    // The writer throws before it counts, so writes holds successful writes only. It captures the
    // fixture, which therefore has to outlive the store.
    std::unique_ptr<RemoteFailureDeduplicationStore> makeStore()
    {
        return std::make_unique<RemoteFailureDeduplicationStore>(
            path, clock, [this](const QByteArray& data, const QString& target) {
                if (failWrites)
                    throw std::runtime_error("disk full");
                ++writes;
                if (diskWrites)
                    RemoteFailureDeduplicationStore::writeFile(data, target);
            });
    }

    // Creates the directory first, because a test may plant its file before any store has written
    // one.
    void writeFile(const QByteArray& text)
    {
        FileSystem::createDirectories(scratch.file("Diagnostics"), FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::writeAtomically(path, text);
    }

    // Leaves reportedAt out entirely when there is no date. suppressedCount is written even when
    // zero, so a test can cut it out by its text. Nothing is escaped, so the arguments must not
    // contain quotes or backslashes.
    QByteArray recordJson(const QString& fp, const QString& version, double first, double last,
                          std::optional<double> reported = {}, qint64 suppressed = 0)
    {
        QByteArray json = "{\"fingerprint\":\"" + fp.toUtf8() + "\",\"appVersion\":\"" + version.toUtf8()
            + "\",\"firstSeenAt\":\"" + iso(first).toUtf8() + "\",\"lastSeenAt\":\"" + iso(last).toUtf8() + "\"";
        if (reported)
            json += ",\"reportedAt\":\"" + iso(*reported).toUtf8() + "\"";
        return json + ",\"suppressedCount\":" + QByteArray::number(suppressed) + "}";
    }
};

}  // namespace

TEST_F(RemoteFailureDeduplicationStoreTest, InvalidInputGetsNoClaimAndNoWrite)
{
    auto store = makeStore();
    // One character short, one too many, and the right length in upper case.
    for (const QString& fp : {QString(63, 'a'), QString(65, 'a'), QString(64, 'A')})
        EXPECT_FALSE(store->claim(fp, "1.0+1"));
    // Empty, one over the limit of 80, and two versions with a character that is not allowed.
    for (const QString& version : {QString(), QString(81, '1'), QStringLiteral("1.0 1"), QStringLiteral("1/0")})
        EXPECT_FALSE(store->claim(fingerprint('a'), version));
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(RemoteFailureDeduplicationStore::isValidAppVersion(QString(80, '1')));
}

TEST_F(RemoteFailureDeduplicationStoreTest, ClaimReportSuppressAcrossLaunches)
{
    auto store = makeStore();
    const auto claim = store->claim(fingerprint('a'), "1.0+1");
    ASSERT_TRUE(claim);
    clock.advance(5);
    EXPECT_FALSE(store->claim(fingerprint('a'), "1.0+1"));  // in flight
    // A refusal while the claim is pending changes nothing: the clock reads 1000005, yet
    // lastSeenAt stays at 1000000 and the count at 0.
    EXPECT_EQ(store->record(fingerprint('a'), "1.0+1")->lastSeenAt, Date(1000000));
    EXPECT_EQ(store->record(fingerprint('a'), "1.0+1")->suppressedCount, 0);

    // The report time is the date passed in, not the clock's 1000005.
    store->markReported(*claim, Date(1000003));
    clock.advance(5);
    // Once reported, a refused claim is a suppression: it raises the count to 1 and moves
    // lastSeenAt to the clock's 1000010.
    EXPECT_FALSE(store->claim(fingerprint('a'), "1.0+1"));
    auto record = store->record(fingerprint('a'), "1.0+1");
    EXPECT_EQ(record->reportedAt, Date(1000003));
    EXPECT_EQ(record->suppressedCount, 1);
    EXPECT_EQ(record->lastSeenAt, Date(1000010));

    clock.advance(-100);  // a clock that jumps back never moves lastSeenAt backward
    EXPECT_FALSE(store->claim(fingerprint('a'), "1.0+1"));
    EXPECT_EQ(store->record(fingerprint('a'), "1.0+1")->lastSeenAt, Date(1000010));
    EXPECT_EQ(store->record(fingerprint('a'), "1.0+1")->suppressedCount, 2);

    EXPECT_TRUE(store->claim(fingerprint('a'), "1.1+2"));  // a new version is a new key

    auto reloaded = makeStore();
    EXPECT_EQ(reloaded->record(fingerprint('a'), "1.0+1")->suppressedCount, 2);
    EXPECT_TRUE(reloaded->claim(fingerprint('a'), "1.1+2"));  // pending claims do not survive a restart
    // The report date was saved, so the restarted store still refuses this pair.
    EXPECT_FALSE(reloaded->claim(fingerprint('a'), "1.0+1"));
}

TEST_F(RemoteFailureDeduplicationStoreTest, ReleaseAndStaleClaims)
{
    auto store = makeStore();
    const auto first = store->claim(fingerprint('b'), "2+1");
    store->releaseClaim(*first);
    clock.advance(10);
    // Releasing keeps the record, so the new claim at 1000010 has a fresh id but the old
    // firstSeenAt. The id is what lets the store tell the two claims apart.
    const auto second = store->claim(fingerprint('b'), "2+1");
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(store->record(fingerprint('b'), "2+1")->firstSeenAt, Date(1000000));
    store->markReported(*first, clock.now());  // released earlier: no effect
    EXPECT_FALSE(store->record(fingerprint('b'), "2+1")->reportedAt);
    store->markReported(*second, clock.now());
    EXPECT_TRUE(store->record(fingerprint('b'), "2+1")->reportedAt);
}

TEST_F(RemoteFailureDeduplicationStoreTest, PendingLimitAndRecentVersions)
{
    diskWrites = false;  // 500 claims; the file's content does not matter here
    auto store = makeStore();
    // Pads the number with zeros to 64 digits, giving 500 different valid fingerprints; 7 becomes
    // 63 zeros and a 7.
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(store->claim(QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0')), "A"));
    // The 501st pending claim is refused and leaves no record behind.
    EXPECT_FALSE(store->claim(fingerprint('f'), "A"));
    EXPECT_FALSE(store->record(fingerprint('f'), "A"));

    auto versions = makeStore();
    // Releases at once so that the same pair can be claimed again. Without that, the second
    // note("B") would dereference an empty optional.
    const auto note = [&](const char* version) { versions->releaseClaim(*versions->claim(fingerprint('c'), version)); };
    note("A");
    note("B");
    EXPECT_EQ(versions->recentAppVersions(), QStringList({"B", "A"}));
    // Two versions are kept, newest first, so C pushes A out. Noting B again then moves it to the
    // front without listing it twice.
    note("C");
    EXPECT_EQ(versions->recentAppVersions(), QStringList({"C", "B"}));
    note("B");
    EXPECT_EQ(versions->recentAppVersions(), QStringList({"B", "C"}));
}

TEST_F(RemoteFailureDeduplicationStoreTest, FilesThatLoadEmpty)
{
    const QByteArray good = "{\"schemaVersion\":1,\"records\":[" + recordJson(fingerprint('a'), "1", 10, 20) + "]}";
    writeFile(good);
    EXPECT_TRUE(makeStore()->record(fingerprint('a'), "1"));

    QByteArray version2 = good;
    version2.replace("\"schemaVersion\":1", "\"schemaVersion\":2");
    QByteArray withoutCount = good;
    withoutCount.replace(",\"suppressedCount\":0", "");
    QByteArray oversized = good;
    // Pads to 1048577 bytes, one more than 1 MiB. Trailing spaces leave the JSON valid, so size is
    // the only ground for refusing it.
    oversized.append(QByteArray(1048577 - good.size(), ' '));
    for (const QByteArray& file : {version2, withoutCount, oversized, QByteArray("not json")}) {
        writeFile(file);
        auto store = makeStore();
        EXPECT_FALSE(store->record(fingerprint('a'), "1")) << file.left(60).toStdString();
        EXPECT_TRUE(store->claim(fingerprint('d'), "1"));
        // A single record shows that the claim replaced the refused file instead of adding to it.
        EXPECT_EQ(Json::parse(FileSystem::readFile(path))["records"].size(), 1u);
    }
}

TEST_F(RemoteFailureDeduplicationStoreTest, LoadNormalisesMergesAndSanitises)
{
    const double now = 1000000;
    // With now as the limit, a's date 240 seconds ahead is pulled back to now, while b at 360
    // seconds ahead is dropped. The two c records share a key and merge. The dates of e are in the
    // wrong order and its count is negative. The upper-case fingerprint is invalid.
    writeFile("{\"schemaVersion\":1,\"recentAppVersions\":[\"bad version\",\"A\",\"A\",\"B\",\"C\"],\"records\":["
              + recordJson(fingerprint('a'), "A", now - 100, now + 240) + ","
              + recordJson(fingerprint('b'), "A", now - 100, now + 360) + ","
              + recordJson(fingerprint('c'), "A", now - 50, now - 40, now - 45, 2) + ","
              + recordJson(fingerprint('c'), "A", now - 90, now - 60, now - 70, 5) + ","
              + recordJson(fingerprint('e'), "A", now - 10, now - 20, {}, -3) + ","
              + recordJson(QString(64, 'E'), "A", now - 10, now - 5) + "]}");
    auto store = makeStore();
    EXPECT_EQ(store->record(fingerprint('a'), "A")->lastSeenAt, Date(now));
    EXPECT_FALSE(store->record(fingerprint('b'), "A"));
    const auto merged = *store->record(fingerprint('c'), "A");
    EXPECT_EQ(merged.firstSeenAt, Date(now - 90));
    EXPECT_EQ(merged.lastSeenAt, Date(now - 40));
    // Merging takes the earliest first and reported dates, the latest last date and the larger
    // count: 5, not the sum 7.
    EXPECT_EQ(merged.reportedAt, Date(now - 70));
    EXPECT_EQ(merged.suppressedCount, 5);
    const auto swapped = *store->record(fingerprint('e'), "A");
    EXPECT_EQ(swapped.firstSeenAt, Date(now - 20));
    EXPECT_EQ(swapped.lastSeenAt, Date(now - 10));
    EXPECT_EQ(swapped.suppressedCount, 0);
    EXPECT_EQ(store->recordCount(), 3u);
    // "bad version" is invalid, the second A is a duplicate, and C falls outside the two that are
    // kept.
    EXPECT_EQ(store->recentAppVersions(), QStringList({"A", "B"}));
}

TEST_F(RemoteFailureDeduplicationStoreTest, RecordLimitPrefersPendingThenRecentVersionsThenNewest)
{
    using Store = RemoteFailureDeduplicationStore;
    std::map<Store::Key, RemoteFailureDeduplicationRecord> records;
    const auto add = [&](const QString& fp, const QString& version, double lastSeen) {
        records[{fp, version}] = {fp, version, Date(0), Date(lastSeen), std::nullopt, 0};
    };
    // These 498 and the four below make 502, so two have to go. The pending '9' takes one place,
    // the 498 take theirs, and '2' gets the last one.
    for (int i = 0; i < 498; ++i)
        add(QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0')), "new", 100 + i);
    add(fingerprint('2'), "new", 50);  // equal dates: the smaller fingerprint wins
    add(fingerprint('3'), "new", 50);
    add(fingerprint('9'), "old", 1);     // pending: kept although oldest
    add(fingerprint('8'), "old", 2000);  // newest, but of a version no longer recent
    Store::enforceRecordLimit(records, {"new"}, {{fingerprint('9'), "old"}});
    EXPECT_EQ(records.size(), 500u);
    EXPECT_TRUE(records.contains({fingerprint('9'), "old"}));
    EXPECT_TRUE(records.contains({fingerprint('2'), "new"}));
    EXPECT_FALSE(records.contains({fingerprint('3'), "new"}));
    EXPECT_FALSE(records.contains({fingerprint('8'), "old"}));
}

TEST_F(RemoteFailureDeduplicationStoreTest, FailedWritesLeaveMemoryAnswering)
{
    failWrites = true;
    auto store = makeStore();
    const auto claim = store->claim(fingerprint('a'), "1");
    ASSERT_TRUE(claim);
    store->markReported(*claim, clock.now());
    EXPECT_TRUE(store->record(fingerprint('a'), "1")->reportedAt);
    EXPECT_FALSE(FileSystem::exists(path));
    failWrites = false;
    // The refusal is also a write. It saves the whole state from memory, including the report
    // whose own write had failed.
    EXPECT_FALSE(store->claim(fingerprint('a'), "1"));
    const JsonValue file = Json::parse(FileSystem::readFile(path));
    EXPECT_EQ(file["records"][0]["suppressedCount"], 1);
    EXPECT_EQ(Json::write(file, {.sortedKeys = true}), FileSystem::readFile(path));  // written with sorted keys
}
