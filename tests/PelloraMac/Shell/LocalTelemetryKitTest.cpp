/*
 * Drives a telemetry kit in a scratch directory and judges it by the JSON-lines files it leaves
 * there. The first test takes one kit through its switches in order: no event is written before
 * configure() or while collection is off, then the event file is cut to its newest lines, and
 * errors follow a switch of their own. The second plants different file endings before an event.
 * The third checks which option files can be read. The manual clock stays at Date(100), so written
 * dates are predictable.
 */
#include "PelloraMac/Shell/LocalTelemetryKit.h"

#include "platform/foundation/ManualClock.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace pellora {
namespace {

// A file that can't be opened gives an empty list, so a missing file shows up as a wrong count.
// Splitting "{}\n" yields "{}" and an empty piece; removing the empty pieces makes that one line,
// not two.
QList<QByteArray> lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> all = file.readAll().split('\n');
    all.removeAll(QByteArray());
    return all;
}

TEST(LocalTelemetryKitTest, WritesOnlyWhenConfiguredAndCollectingAndKeepsTheNewestLines)
{
    test::ScratchDirectory scratch;
    ManualClock clock(Date(100));
    // The test doesn't create this subdirectory, so the permissions checked below are the ones the
    // kit gave it.
    const QString directory = scratch.path() + QStringLiteral("/telemetry");
    LocalTelemetryKit kit(directory, clock);
    const QString events = directory + QStringLiteral("/events.jsonl");

    // Collection is on before configure(), which leaves the missing configuration as the only
    // reason to drop the first event.
    kit.setAnalyticsCollectionEnabled(true);
    kit.logEvent(QStringLiteral("before"), {});
    EXPECT_FALSE(QFile::exists(events));  // not configured yet
    kit.configure({QStringLiteral("local")});
    ASSERT_TRUE(kit.hasDefaultApp());
    kit.setAnalyticsCollectionEnabled(false);
    kit.logEvent(QStringLiteral("off"), {});
    EXPECT_FALSE(QFile::exists(events));

    kit.setAnalyticsCollectionEnabled(true);
    // With a limit of 1000 this logs n = 0 to 1004. The five oldest, 0 to 4, must go, so the file
    // starts at 5 and ends at 1004.
    for (int i = 0; i < LocalTelemetryKit::maximumLines + 5; ++i)
        kit.logEvent(QStringLiteral("event"), {{QStringLiteral("n"), QString::number(i)}});
    const auto written = lines(events);
    ASSERT_EQ(written.size(), LocalTelemetryKit::maximumLines);
    EXPECT_TRUE(written.front().contains("\"n\":\"5\""));
    EXPECT_TRUE(written.back().contains("\"n\":\"1004\""));
    EXPECT_EQ(QFileInfo(directory).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // Analytics collection is on at this point, so errors need their own switch.
    EXPECT_FALSE(kit.isCrashCollectionEnabled());
    kit.recordError({QStringLiteral("d"), 3}, {});
    EXPECT_FALSE(QFile::exists(directory + QStringLiteral("/errors.jsonl")));
    kit.setCrashCollectionEnabled(true);
    kit.recordError({QStringLiteral("d"), 3}, {{QStringLiteral("failed_phase"), QStringLiteral("summarizing")}});
    const auto errors = lines(directory + QStringLiteral("/errors.jsonl"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("\"code\":3"));
}

// A file an earlier run left with a torn last line (a crash mid-write, a full disk): the next event
// starts a line of its own instead of joining the torn one.
TEST(LocalTelemetryKitTest, AnEventAfterATornLineIsALineOfItsOwn)
{
    test::ScratchDirectory scratch;
    ManualClock clock(Date(100));
    LocalTelemetryKit kit(scratch.path(), clock);
    kit.configure({QStringLiteral("local")});
    kit.setAnalyticsCollectionEnabled(true);
    const QString events = scratch.file(QStringLiteral("events.jsonl"));
    for (const QByteArray& left : {QByteArray(R"({"date":1,"na)"), QByteArray("{}\n"), QByteArray()}) {
        QFile file(events);
        // Truncating makes each round start from exactly these bytes and not from the event of the
        // round before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(left);
        file.close();
        kit.logEvent(QStringLiteral("next"), {});
        const auto written = lines(events);
        ASSERT_FALSE(written.isEmpty());
        // An event joined to the torn line would leave a last line starting with "date":1 followed
        // by a comma, which this prefix rejects.
        EXPECT_TRUE(written.back().startsWith(R"({"date":100)")) << left.constData();
        EXPECT_EQ(written.size(), left.isEmpty() ? 1 : 2) << left.constData();
    }
}

TEST(LocalTelemetryKitTest, OptionsNeedANonEmptyAppID)
{
    test::ScratchDirectory scratch;
    struct Case {
        QByteArray contents;
        bool readable;
    };
    // An empty, absent or non-string appID and broken JSON all give no options; so does a missing
    // file, checked after the loop.
    for (const Case& c : {Case{R"({"appID":"x"})", true}, Case{R"({"appID":""})", false}, Case{R"({})", false},
                          Case{R"({"appID":3})", false}, Case{"[", false}}) {
        const QString path = scratch.file(QStringLiteral("TelemetryKit.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.contents);
        file.close();
        EXPECT_EQ(TelemetryKit::readOptions(path).has_value(), c.readable) << c.contents.constData();
    }
    EXPECT_FALSE(TelemetryKit::readOptions(scratch.file(QStringLiteral("missing.json"))));
}

}  // namespace
}  // namespace pellora
