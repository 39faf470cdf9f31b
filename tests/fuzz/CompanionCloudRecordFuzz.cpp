// The companion zone's decoders of what the cloud hands back: record payloads, change tokens and
// record tags. Every input ends in a value or a typed error of the transport; what decodes encodes
// again to the same record.
//
// The first byte chooses what the rest is: 0 a record payload (read for phone D and for no phone,
// under the name its own key gives), 1 a change token's stored bytes, 2 a tag for a valid record.
#include "FuzzCheck.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionSync/CompanionCloudCodec.h"
#include "PelloraKit/CompanionSync/CompanionCloudTransport.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>

using namespace pellora;
namespace Codec = CompanionCloudCodec;

namespace {

const QUuid phone = *Uuid::parse(u"D0D0D0D0-0000-4000-8000-0000000000D0");

// Runs `body`; a transport failure other than `expected`, or any other error, is a fault.
template <typename Body>
void refusedAs(CompanionTransportFailure::Case expected, Body body)
{
    try {
        body();
    } catch (const CompanionTransportFailure& failure) {
        PELLORA_FUZZ_CHECK(failure.errorCase() == expected);
    }
}

// The key the payload claims, to store it where a reader would look for it.
QString claimedKey(const QByteArray& payload)
{
    try {
        const JsonValue document = Json::parse(payload);
        return JsonReader(document).decode<CompanionRecord>().recordKey();
    } catch (const std::exception&) {
        return QStringLiteral("control");
    }
}

void payload(const QByteArray& bytes)
{
    const QString key = claimedKey(bytes);
    for (const std::optional<QUuid>& client : {std::optional<QUuid>(phone), std::optional<QUuid>()}) {
        const CloudRecordID id{Codec::recordName(key, client), Codec::zoneID()};
        const CloudRecord stored
            = CloudRecord::stored(Codec::recordType(), id, QStringLiteral("t"),
                                  {{QStringLiteral("version"), qint64(1)}, {QStringLiteral("payload"), bytes}});
        std::optional<CompanionVersionedRecord> decoded;
        refusedAs(CompanionTransportFailure::Case::invalidRecord,
                  [&] { decoded = Codec::decodeRecord(stored, client); });
        if (!decoded)
            continue;
        std::optional<CloudRecord> encoded;
        // Escaping may grow a payload past the limit; nothing else may refuse it.
        refusedAs(CompanionTransportFailure::Case::invalidRecord,
                  [&] { encoded = Codec::encodeRecord(*decoded, client); });
        if (!encoded)
            continue;
        PELLORA_FUZZ_CHECK(Codec::decodeRecord(*encoded, client).value == decoded->value);
    }
}

void token(const QByteArray& bytes)
{
    std::optional<CloudServerChangeToken> decoded;
    refusedAs(CompanionTransportFailure::Case::tokenExpired,
              [&] { decoded = CompanionCloudTransport::changeToken(bytes); });
    if (decoded)
        PELLORA_FUZZ_CHECK(CompanionCloudTransport::changeToken(decoded->encoded()) == *decoded);
}

void tag(const QByteArray& bytes)
{
    CompanionHead head;
    head.bookmarkID = phone;
    head.currentRequestID = phone;
    refusedAs(CompanionTransportFailure::Case::invalidRecord,
              [&] { Codec::encodeRecord(CompanionVersionedRecord(head, bytes), phone); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: payload(rest); break;
    case 1: token(rest); break;
    default: tag(rest); break;
    }
    return 0;
}
