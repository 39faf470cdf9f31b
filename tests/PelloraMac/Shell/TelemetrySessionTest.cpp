/*
 * Checks how a telemetry session picks its client and keeps the stored consent, the kit and the
 * performance monitor in step. Most tests write an options file into the fixture's bundle,
 * bootstrap a session, and read the outcome from the client's type, the fixture's kit and the
 * isTelemetryEnabled default. Sessions made within one test share that kit, those defaults and
 * that bundle directory, so what one leaves behind is seen by the next unless the test resets it.
 * Options have to be on disk before bootstrap runs.
 */
#include "PelloraMac/Shell/TelemetrySession.h"

#include "PerformanceTraceBackEnd.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/fixtures/PelloraMac/AppEnvironmentFixture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace pellora {
namespace {

class TelemetrySessionTest : public testing::Test {
protected:
    // Members are initialised in the order they are declared: environment comes from fixture, and
    // defaults from environment.paths. Reordering them would read a member before it exists.
    test::AppEnvironmentFixture fixture;
    AppEnvironment environment = fixture.make();
    std::shared_ptr<TypedDefaults> defaults = TypedDefaults::standard(environment.paths);
    QStringList criticalLines;

    // A Qt message handler is a plain function pointer, so its lambda cannot capture this and
    // reaches the running test through this static. It is set before the handler is installed, and
    // TearDown puts the old handler back before the fixture is destroyed.
    static inline TelemetrySessionTest* current = nullptr;
    QtMessageHandler previous = nullptr;

    void SetUp() override
    {
        current = this;
        // While this handler is installed, messages below critical are dropped, because previous
        // is kept for restoring and not called.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtCriticalMsg)
                current->criticalLines.append(message);
        });
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    void writeOptions(const QByteArray& contents)
    {
        QFile file(fixture.bundle() + QStringLiteral("/TelemetryKit.json"));
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
        // The file is closed when it goes out of scope, which puts the options on disk before the
        // caller goes on to bootstrap.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // Without arguments this is an ordinary launch in the US, where consent starts as on when
    // nothing is stored. A test passes just what it varies.
    std::shared_ptr<TelemetrySession> bootstrap(QStringList arguments = {}, QProcessEnvironment process = {},
                                                std::optional<QString> region = QStringLiteral("US"))
    {
        return TelemetrySession::bootstrap(arguments, process, defaults, environment.paths,
                                           {fixture.kit, fixture.bundle(), region});
    }
};

TEST_F(TelemetrySessionTest, AKitThatCannotBeConfiguredLeavesTheNoopClientAndOneErrorLine)
{
    // No options means the file is absent, as opposed to present but unusable; both end in
    // missingConfiguration. The last row has a usable appID, so it gets past the options and fails
    // with missingApp because the kit has no default app afterwards.
    struct Case {
        const char* name;
        std::optional<QByteArray> options;
        bool kitConfiguresApp;
        const char* error;
    };
    for (const Case& c : {Case{"no options file", std::nullopt, true, "missingConfiguration"},
                          Case{"empty app id", QByteArray(R"({"appID":""})"), true, "missingConfiguration"},
                          Case{"not JSON", QByteArray("appID=x"), true, "missingConfiguration"},
                          Case{"no default app afterwards", QByteArray(R"({"appID":"x"})"), false, "missingApp"}}) {
        SCOPED_TRACE(c.name);
        // The file outlives a pass of the loop, so it is removed first. A row without options then
        // tests a missing file wherever it stands in the list.
        QFile::remove(fixture.bundle() + QStringLiteral("/TelemetryKit.json"));
        if (c.options)
            writeOptions(*c.options);
        fixture.kit->configuresApp = c.kitConfiguresApp;
        criticalLines.clear();
        const auto session = bootstrap();
        EXPECT_NE(dynamic_cast<NoopTelemetryClient*>(session->client().get()), nullptr);
        // This has to be an ASSERT, since the next line reads element 0. The size also shows that
        // a failure is reported once, not once per step.
        ASSERT_EQ(criticalLines.size(), 1);
        EXPECT_TRUE(criticalLines[0].contains(QString::fromLatin1(c.error))) << qPrintable(criticalLines[0]);
    }
}

TEST_F(TelemetrySessionTest, AConfiguredKitFollowsTheConsent)
{
    writeOptions(R"({"appID":"local"})");
    const auto session = bootstrap();
    ASSERT_NE(dynamic_cast<AnalyticsTelemetryClient*>(session->client().get()), nullptr);
    EXPECT_EQ(fixture.kit->configured->appID, QStringLiteral("local"));
    // Nothing is stored yet and the region is US, so consent is on, and bootstrap has already
    // passed that on to both collection switches.
    EXPECT_EQ(fixture.kit->analytics, true);
    EXPECT_EQ(fixture.kit->crash, true);

    // Off: the change is logged before collection stops; on: collection starts before the log.
    session->setTelemetryEnabled(false);
    // One event in total also shows that bootstrapping logged none of its own.
    ASSERT_EQ(fixture.kit->events.size(), 1u);
    EXPECT_EQ(fixture.kit->events[0].first, QStringLiteral("telemetry_consent_changed"));
    const QMap<QString, QString> off{{QStringLiteral("app_platform"), QStringLiteral("macos")},
                                     {QStringLiteral("enabled"), QStringLiteral("0")},
                                     {QStringLiteral("source"), QStringLiteral("settings")}};
    EXPECT_EQ(fixture.kit->events[0].second, off);
    EXPECT_EQ(fixture.kit->analytics, false);
    EXPECT_EQ(defaults->boolValue(QStringLiteral("isTelemetryEnabled")), false);
}

TEST_F(TelemetrySessionTest, TestLaunchesAndPreviewsNeverTouchTheKit)
{
    writeOptions(R"({"appID":"local"})");
    QProcessEnvironment preview;
    preview.insert(QStringLiteral("XCODE_RUNNING_FOR_PREVIEWS"), QStringLiteral("1"));
    QProcessEnvironment tests;
    tests.insert(QStringLiteral("XCTestConfigurationFilePath"), QString());
    // The stored false is there for the end of the test: a session that read these defaults would
    // report false, while a fresh suite in the US reports true.
    defaults->set(QStringLiteral("isTelemetryEnabled"), DefaultsValue(false));
    for (const auto& [arguments, process] : std::vector<std::pair<QStringList, QProcessEnvironment>>{
             {{QStringLiteral("-uiTesting")}, {}}, {{}, preview}, {{}, tests}}) {
        const auto session = bootstrap(arguments, process);
        EXPECT_NE(dynamic_cast<NoopTelemetryClient*>(session->client().get()), nullptr);
        // The options file is valid, so zero calls come from the kind of launch and not from a
        // failed configuration. The count is not reset between passes, so it covers the earlier
        // ones too.
        EXPECT_EQ(fixture.kit->calls, 0);
    }
    // UI testing reads a fresh suite and leaves the user's consent alone.
    const auto uiTesting = bootstrap({QStringLiteral("-uiTesting")});
    EXPECT_TRUE(uiTesting->consentStore().isEnabled());
    EXPECT_EQ(defaults->boolValue(QStringLiteral("isTelemetryEnabled")), false);
}

TEST_F(TelemetrySessionTest, ConsentDefaultsByRegionAndOnlyAStoredBoolCounts)
{
    // A stored bool beats the region: false stays false in the US. Stored text does not count, so
    // "true" with GB falls back to the region and gives false. Region codes work in lower case as
    // well, as no gives false, and a missing region gives true.
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        std::optional<QString> region;
        bool expected;
    };
    for (const Case& c : {Case{"Germany", std::nullopt, QStringLiteral("DE"), false},
                          Case{"lower-case Japan", std::nullopt, QStringLiteral("jp"), true},
                          Case{"no region", std::nullopt, std::nullopt, true},
                          Case{"lower-case Norway", std::nullopt, QStringLiteral("no"), false},
                          Case{"stored false, US", DefaultsValue(false), QStringLiteral("US"), false},
                          Case{"stored text", DefaultsValue(QStringLiteral("true")), QStringLiteral("GB"), false}}) {
        SCOPED_TRACE(c.name);
        // The store writes its answer back as a real bool, which the last expectation checks.
        // Without this removal a later row would find the answer of the one before it instead of
        // its own starting point.
        defaults->remove(QStringLiteral("isTelemetryEnabled"));
        if (c.stored)
            defaults->set(QStringLiteral("isTelemetryEnabled"), *c.stored);
        TelemetryConsentStore store(defaults, c.region);
        EXPECT_EQ(store.isEnabled(), c.expected);
        EXPECT_EQ(defaults->boolValue(QStringLiteral("isTelemetryEnabled")), c.expected);
    }
}

// The bootstrap makes no monitor; a session given one switches it with the consent, before the
// change is logged.
TEST_F(TelemetrySessionTest, ConsentSwitchesThePerformanceMonitor)
{
    writeOptions(R"({"appID":"local"})");
    EXPECT_FALSE(bootstrap()->performanceMonitor());

    test::PerformanceTraceBackEnd backEnd;
    const auto monitor = backEnd.makeMonitor();
    auto client = std::make_shared<AnalyticsTelemetryClient>(fixture.kit, TelemetryPlatform::macos);
    TelemetrySession session(std::make_unique<TelemetryConsentStore>(defaults, QStringLiteral("US")), client,
                             fixture.kit, monitor);
    const QUuid bookmark = QUuid::createUuid();
    // The trace is left open so that switching consent off has something to drop.
    monitor->beginTrace(ProcessingPerformanceMonitor::Phase::fetch, bookmark);

    session.setTelemetryEnabled(false);
    EXPECT_FALSE(monitor->isEnabled());
    EXPECT_EQ(monitor->activeTraceCount(), 0);
    // A single entry shows that building the session did not switch collection; the change of
    // consent did.
    EXPECT_EQ(backEnd.collectionSwitches, std::vector<bool>{false});
    // The trace went away with the consent, so ending it now must not produce a measurement.
    monitor->endTrace(ProcessingPerformanceMonitor::Phase::fetch, bookmark);
    EXPECT_TRUE(backEnd.measurements.empty());

    session.setTelemetryEnabled(true);
    EXPECT_TRUE(monitor->isEnabled());
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(backEnd.collectionSwitches, (std::vector<bool>{false, true}));
    ASSERT_FALSE(fixture.kit->events.empty());
    EXPECT_EQ(fixture.kit->events.back().second.value(QStringLiteral("enabled")), QStringLiteral("1"));
}

}  // namespace
}  // namespace pellora
