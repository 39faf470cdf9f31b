#pragma once

#include <QProcessEnvironment>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace pellora {

// Whether the composition root may wire crash reporting at all.
namespace CrashReportingGates {

// False without the kit's options file, under UI testing, with a test configuration or in previews.
bool crashReportingAllowed(const QStringList& arguments, const QProcessEnvironment& environment,
                           const std::optional<QString>& configurationURL);
// "<short version>+<build>", e.g. "1.4+212"; absent unless both are non-empty texts.
std::optional<QString> reportingAppVersion(const std::optional<QVariantMap>& infoDictionary);
// The kit's options file in the bundle directory, when it is there.
std::optional<QString> telemetryConfigurationURL(const QString& bundlePath);

}  // namespace CrashReportingGates

}  // namespace pellora
