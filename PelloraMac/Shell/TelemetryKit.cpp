#include "PelloraMac/Shell/TelemetryKit.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"

#include <QFile>

namespace pellora {

std::optional<TelemetryKit::Options> TelemetryKit::readOptions(const QString& path)
{
    QFile file(path);
    // An options file is a few bytes; anything large is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return std::nullopt;
    try {
        const JsonValue value = Json::parse(file.readAll());
        const auto appID = JsonReader(value).lenient<QString>("appID");
        if (!appID || appID->isEmpty())
            return std::nullopt;
        return Options{*appID};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pellora
