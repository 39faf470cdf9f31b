#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pellora {

// The switches automated tests launch the app with, and the test configuration they select. Read
// once at launch: the composition root, the telemetry session, the update wrapper and `main`
// (before it takes the instance lock) all ask these same functions.
namespace AppLaunchMode {

inline constexpr const char* uiTesting = "-uiTesting";
inline constexpr const char* companionUITesting = "-companionUITesting";
inline constexpr const char* companionEmpty = "-companionEmpty";
inline constexpr const char* suspendResummarization = "-uiTestingSuspendResummarization";
inline constexpr const char* resummarizationContent = "-uiTestingResummarizationContent";
inline constexpr const char* suspendPageFetch = "-uiTestingSuspendPageFetch";
inline constexpr const char* aiAvailable = "-uiTestingAIAvailable";
inline constexpr const char* seedQueue = "-uiTestingSeedQueue";
inline constexpr const char* seedBookmarks = "-uiTestingSeedBookmarks";
inline constexpr const char* seedCategories = "-uiTestingSeedCategories";
inline constexpr const char* seedInbox = "-uiTestingSeedInbox";

inline constexpr const char* testConfigurationKey = "XCTestConfigurationFilePath";
inline constexpr const char* testBundleKey = "XCTestBundlePath";
inline constexpr const char* previewsKey = "XCODE_RUNNING_FOR_PREVIEWS";

bool has(const QStringList& arguments, const char* argument);
// "-uiTesting" among the arguments.
bool isUITesting(const QStringList& arguments);
// A throw-away store was asked for, UI testing, or a non-empty environment with the test
// configuration key.
bool isTestRun(bool inMemory, const QStringList& arguments, const QProcessEnvironment& environment);
// The preview variable is exactly "1".
bool isPreview(const QProcessEnvironment& environment);
// The UI-testing preview companion: "-companionUITesting" together with "-uiTesting".
bool hasPreviewCompanion(const QStringList& arguments);

}  // namespace AppLaunchMode

}  // namespace pellora
