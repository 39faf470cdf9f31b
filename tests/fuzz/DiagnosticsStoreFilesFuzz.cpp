// The diagnostics store files: the first byte picks the processing diagnostics file or the remote
// failure deduplication file, the rest is its content. The first decodes to a file or a
// DecodingError and writes back unchanged; the second is read by its store, which starts empty
// from anything it cannot use and then works as usual.
#include "FuzzCheck.h"
#include "FuzzScratch.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsFile.h"
#include "PelloraKit/Diagnostics/RemoteFailureDeduplicationStore.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/ManualClock.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        std::optional<ProcessingDiagnosticsFile> file;
        try {
            file = Json::decode<ProcessingDiagnosticsFile>(bytes);
        } catch (const DecodingError&) {
            return 0;
        }
        try {
            PELLORA_FUZZ_CHECK(Json::decode<ProcessingDiagnosticsFile>(Json::encode(*file)) == *file);
        } catch (const EncodingError&) {}
        return 0;
    }
    const QString path = fuzz::scratchDirectory() + QStringLiteral("/remote-failure-dedup-v1.json");
    fuzz::put(path, bytes);
    ManualClock clock(Date{800000000});
    QByteArray persisted;
    RemoteFailureDeduplicationStore store(path, clock, [&](const QByteArray& out, const QString&) { persisted = out; });
    (void)store.recentAppVersions();
    (void)store.recordCount();
    const QString fingerprint = QString(64, u'a');
    if (const auto claim = store.claim(fingerprint, QStringLiteral("1.0"))) {
        store.markReported(*claim, Date{800000001});
        PELLORA_FUZZ_CHECK(store.record(fingerprint, QStringLiteral("1.0")).has_value());
    }
    return 0;
}
