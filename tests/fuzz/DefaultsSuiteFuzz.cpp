// A defaults suite file, read by TypedDefaults: any bytes give its values or an empty suite, never
// a failure, and a value set afterwards reads back.
#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "platform/foundation/TypedDefaults.h"

#include <QFile>
#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::scratchDirectory() + QStringLiteral("/suite.json");
    for (const QString& stale : QDir(fuzz::scratchDirectory()).entryList({QStringLiteral("suite.json*")}))
        QFile::remove(fuzz::scratchDirectory() + u'/' + stale);
    fuzz::put(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    TypedDefaults defaults(path);
    (void)defaults.value(QStringLiteral("a"));
    (void)defaults.dictionaryValue(QStringLiteral("a"));
    if (defaults.set(QStringLiteral("fuzz.marker"), DefaultsValue(true)))
        PELLORA_FUZZ_CHECK(TypedDefaults(path).value(QStringLiteral("fuzz.marker")) == DefaultsValue(true));
    return 0;
}
