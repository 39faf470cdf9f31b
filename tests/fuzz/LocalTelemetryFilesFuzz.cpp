// The local telemetry files read again at startup: the options file ("TelemetryKit.json") and an
// events file ("events.jsonl") left by an earlier run, whatever a crash or a broken disk made of
// it. Any bytes give options or none, and the next event lands whole as the file's last line,
// with no more than the kept number of lines.
#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "PelloraMac/Shell/LocalTelemetryKit.h"
#include "platform/foundation/ManualClock.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString& directory = fuzz::scratchDirectory();
    const QString options = directory + u'/' + QString::fromLatin1(TelemetryKit::optionsFileName);
    fuzz::put(options, bytes);
    if (const auto read = TelemetryKit::readOptions(options))
        PELLORA_FUZZ_CHECK(!read->appID.isEmpty());

    const QString events = directory + u'/' + QString::fromLatin1(LocalTelemetryKit::eventsFileName);
    fuzz::put(events, bytes);
    static const ManualClock clock(Date(1000));
    LocalTelemetryKit kit(directory, clock);
    kit.configure({QStringLiteral("local")});
    kit.setAnalyticsCollectionEnabled(true);
    kit.logEvent(QStringLiteral("probe"), {{QStringLiteral("k"), QStringLiteral("v")}});
    QFile file(events);
    PELLORA_FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeAll(QByteArray());
    PELLORA_FUZZ_CHECK(!lines.isEmpty() && lines.size() <= LocalTelemetryKit::maximumLines);
    PELLORA_FUZZ_CHECK(lines.back() == R"({"date":1000,"name":"probe","parameters":{"k":"v"}})");
    return 0;
}
