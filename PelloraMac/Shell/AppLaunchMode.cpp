/*
 * Answers launch-mode questions purely from the arguments and environment passed in, keeping no
 * state between calls.
 */
#include "PelloraMac/Shell/AppLaunchMode.h"

namespace pellora::AppLaunchMode {

bool has(const QStringList& arguments, const char* argument)
{
    // Matches a whole argument, case-sensitively: "-uiTesting=1" does not count as "-uiTesting".
    return arguments.contains(QString::fromLatin1(argument));
}

bool isUITesting(const QStringList& arguments)
{
    return has(arguments, uiTesting);
}

bool isTestRun(bool inMemory, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // The key's presence is enough, even with an empty value.
    return inMemory || isUITesting(arguments)
        || (!environment.isEmpty() && environment.contains(QString::fromLatin1(testConfigurationKey)));
}

bool isPreview(const QProcessEnvironment& environment)
{
    // An unset variable reads as an empty string, so it gives false.
    return environment.value(QString::fromLatin1(previewsKey)) == QStringLiteral("1");
}

bool hasPreviewCompanion(const QStringList& arguments)
{
    return isUITesting(arguments) && has(arguments, companionUITesting);
}

}  // namespace pellora::AppLaunchMode
