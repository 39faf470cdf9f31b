/*
 * Checks how a JSON description of a capture run turns into a CaptureRun, and which descriptions
 * are refused. Each test hands literal text to CaptureRun::fromJson and starts no app. Accepted
 * runs are read back through their arguments, tray host flag and steps; refused ones must throw a
 * CaptureError whose debug description contains a given piece of text. The tests share no state.
 */
#include "tools/ui-capture/CaptureRun.h"
#include "tools/ui-capture/CaptureError.h"

#include <gtest/gtest.h>

namespace pellora::capture {
namespace {

TEST(CaptureRunTest, AFileReadsAsTheAppsArgumentsAndItsStepsInOrder)
{
    const CaptureRun run = CaptureRun::fromJson(R"({"arguments": ["-uiTesting"], "steps": [
        {"open": "popup"},
        {"press": {"role": "push button", "key": "mac.companion.settings", "suffix": "…"}},
        {"waitFor": {"name": "Pellora"}},
        {"capture": "settings-general"},
        {"palette": "dark"}]})");
    EXPECT_EQ(run.arguments, QStringList{QStringLiteral("-uiTesting")});
    // Fatal, because the checks below index steps[0] to steps[4] and would read past the end of a
    // shorter list.
    ASSERT_EQ(run.steps.size(), 5u);
    EXPECT_EQ(run.steps[0].kind, CaptureStep::Kind::openPopup);
    EXPECT_EQ(run.steps[1].kind, CaptureStep::Kind::press);
    EXPECT_EQ(run.steps[1].match.role, QStringLiteral("push button"));
    EXPECT_EQ(run.steps[1].match.key, QStringLiteral("mac.companion.settings"));
    EXPECT_EQ(run.steps[1].match.suffix, QStringLiteral("…"));
    EXPECT_EQ(run.steps[2].kind, CaptureStep::Kind::waitFor);
    EXPECT_EQ(run.steps[2].match.name, QStringLiteral("Pellora"));
    EXPECT_EQ(run.steps[3].kind, CaptureStep::Kind::capture);
    // Capture and palette steps keep their one value in name, while press and waitFor fill match;
    // kind tells which to read.
    EXPECT_EQ(run.steps[3].name, QStringLiteral("settings-general"));
    EXPECT_EQ(run.steps[4].kind, CaptureStep::Kind::palette);
    EXPECT_EQ(run.steps[4].name, QStringLiteral("dark"));
}

TEST(CaptureRunTest, ARunWithoutATrayHostWaitsForTheWindowTheAppShowsByItself)
{
    const CaptureRun run = CaptureRun::fromJson(R"({"trayHost": false, "steps": [{"open": "window"}]})");
    EXPECT_FALSE(run.trayHost);
    ASSERT_EQ(run.steps.size(), 1u);
    EXPECT_EQ(run.steps[0].kind, CaptureStep::Kind::openWindow);
    // Leaving trayHost out means true, and an empty list of steps is accepted, though a missing
    // list is refused.
    EXPECT_TRUE(CaptureRun::fromJson(R"({"steps": []})").trayHost);
}

TEST(CaptureRunTest, AFileThatDescribesNoRunIsRefusedNamingTheStep)
{
    struct Case {
        const char* json;
        const char* message;  // a part of the error's text
    };
    // Messages count steps from 1 while run.steps counts from 0: the second capture named "one"
    // has index 1 and is reported as step 2. Whether "open" accepts "popup" or "window" depends on
    // trayHost, so both mismatches have a row.
    const Case cases[] = {
        {"not json", "not JSON"},
        {R"({"arguments": []})", "steps"},
        {R"({"steps": [{"capture": "../outside"}]})", "step 1: capture name \"../outside\" is not a plain file name"},
        {R"({"steps": [{"capture": "a/b"}]})", "not a plain file name"},
        {R"({"steps": [{"capture": ""}]})", "not a plain file name"},
        {R"({"steps": [{"capture": "one"}, {"capture": "one"}]})", "step 2: capture name \"one\" is used twice"},
        {R"({"steps": [{"open": "popup"}, {"scroll": 3}]})", "step 2: unknown step \"scroll\""},
        {R"({"steps": [{"open": "settings"}]})", "step 1: \"open\" takes \"popup\" or \"window\""},
        {R"({"trayHost": false, "steps": [{"open": "popup"}]})", "step 1: there is no popup to open without a tray"},
        {R"({"steps": [{"capture": "x"}, {"open": "window"}]})", "step 2: with a tray host the app shows no window"},
        {R"({"trayHost": "no", "steps": []})", "trayHost"},
        {R"({"steps": [{"palette": "sepia"}]})", "step 1: \"palette\" takes \"light\" or \"dark\""},
        {R"({"steps": [{"press": {"role": "push button"}}]})", "step 1: a match needs either"},
        {R"({"steps": [{"press": {"key": "a", "name": "b"}}]})", "a match needs either"},
        {R"({"steps": [{"press": "Quit"}]})", "step 1:"},
        {R"({"steps": [{"open": "popup", "capture": "x"}]})", "step 1: a step is an object with one member"},
    };
    for (const Case& c : cases) {
        try {
            CaptureRun::fromJson(c.json);
            // Reached only if fromJson returned normally. An exception of another type leaves the
            // loop, so the rows after it go unchecked.
            ADD_FAILURE() << c.json << " was read";
        } catch (const CaptureError& error) {
            EXPECT_TRUE(error.debugDescription().contains(QString::fromUtf8(c.message)))
                << c.json << ": " << error.debugDescription().toStdString();
        }
    }
}

}  // namespace
}  // namespace pellora::capture
