/*
 * Checks two pure gates in front of crash reporting: one builds the version text from the bundle's
 * info dictionary, the other decides from launch arguments, environment and options file whether
 * reporting may run. Both take their inputs as parameters, so no test touches the real process or
 * bundle.
 */
#include "PelloraMac/Shell/CrashReportingGates.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(CrashReportingGatesTest, TheVersionNeedsBothNonEmptyTexts)
{
    using Map = QVariantMap;
    struct Case {
        const char* name;
        std::optional<Map> info;
        std::optional<QString> expected;
    };
    // The two texts are joined with a plus sign, so 1.4 and 212 give 1.4+212. A build held as the
    // number 212 is refused, not converted, because the value must already be text.
    for (const Case& c :
         {Case{"both", Map{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "212"}},
               QStringLiteral("1.4+212")},
          Case{"empty build", Map{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", ""}}, std::nullopt},
          Case{"build a number", Map{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", 212}}, std::nullopt},
          Case{"no build", Map{{"CFBundleShortVersionString", "1.4"}}, std::nullopt},
          Case{"no dictionary", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CrashReportingGates::reportingAppVersion(c.info), c.expected);
    }
}

TEST(CrashReportingGatesTest, TestLaunchesAndAMissingOptionsFileAllowNoReporting)
{
    const std::optional<QString> file = QStringLiteral("/bundle/TelemetryKit.json");
    QProcessEnvironment none;
    QProcessEnvironment tests;
    tests.insert(QStringLiteral("XCTestConfigurationFilePath"), QString());
    QProcessEnvironment previews;
    previews.insert(QStringLiteral("XCODE_RUNNING_FOR_PREVIEWS"), QStringLiteral("1"));
    QProcessEnvironment previewsOff;
    previewsOff.insert(QStringLiteral("XCODE_RUNNING_FOR_PREVIEWS"), QStringLiteral("0"));
    // The baseline that allows reporting. The refusals below each change one input from it, so a
    // failure points to a single gate.
    EXPECT_TRUE(CrashReportingGates::crashReportingAllowed({}, none, file));
    // The previews variable counts by value, so "0" still allows reporting.
    EXPECT_TRUE(CrashReportingGates::crashReportingAllowed({}, previewsOff, file));
    EXPECT_FALSE(CrashReportingGates::crashReportingAllowed({}, none, std::nullopt));
    EXPECT_FALSE(CrashReportingGates::crashReportingAllowed({QStringLiteral("-uiTesting")}, none, file));
    EXPECT_FALSE(CrashReportingGates::crashReportingAllowed({}, tests, file));
    EXPECT_FALSE(CrashReportingGates::crashReportingAllowed({}, previews, file));
}

}  // namespace
}  // namespace pellora
