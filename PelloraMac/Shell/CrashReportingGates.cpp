/*
 * Answers three independent questions from values passed in and the file system: whether this
 * launch may report crashes, which version text to report, and where the options file lies. An
 * absent file gives an empty optional, which in turn makes crashReportingAllowed false.
 */
#include "PelloraMac/Shell/CrashReportingGates.h"

#include "PelloraMac/Shell/AppLaunchMode.h"
#include "PelloraMac/Shell/TelemetryKit.h"

#include <QFileInfo>

namespace pellora::CrashReportingGates {

bool crashReportingAllowed(const QStringList& arguments, const QProcessEnvironment& environment,
                           const std::optional<QString>& configurationURL)
{
    // The presence of the test configuration variable is enough; one set to an empty value also
    // turns reporting off.
    return configurationURL && !AppLaunchMode::isUITesting(arguments)
        && !environment.contains(QString::fromLatin1(AppLaunchMode::testConfigurationKey))
        && !AppLaunchMode::isPreview(environment);
}

std::optional<QString> reportingAppVersion(const std::optional<QVariantMap>& infoDictionary)
{
    if (!infoDictionary)
        return std::nullopt;
    const QVariant shortVersion = infoDictionary->value(QStringLiteral("CFBundleShortVersionString"));
    const QVariant build = infoDictionary->value(QStringLiteral("CFBundleVersion"));
    // Checked by type because toString() would turn a numeric 212 into text; a missing key gives
    // an invalid variant and fails here too.
    if (shortVersion.typeId() != QMetaType::QString || build.typeId() != QMetaType::QString)
        return std::nullopt;
    if (shortVersion.toString().isEmpty() || build.toString().isEmpty())
        return std::nullopt;
    return shortVersion.toString() + u'+' + build.toString();
}

std::optional<QString> telemetryConfigurationURL(const QString& bundlePath)
{
    const QString path = bundlePath + u'/' + QString::fromLatin1(TelemetryKit::optionsFileName);
    // A directory of that name does not count.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

}  // namespace pellora::CrashReportingGates
