// The share-intake zone's record readers (what another device may have written) and the client's
// token decoding. Every input ends in a value or a typed error of the transport; an intake a page
// takes in gives back exactly the payload it was read from.
//
// The first byte chooses what the rest is: 0 an intake record's payload (under the name its own id
// gives), 1 the text fields of a terminal record ("intakeID\ndigest\nreason"), 2 a change token's
// stored bytes.
#include "FuzzCheck.h"
#include "PelloraShareCore/Identity/ShareCompanionIntakeError.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/cloud/CloudArchiveError.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>

using namespace pellora;
using Client = ShareCompanionCloudClient;

namespace {

const QString scope = QStringLiteral("_userA");
const CloudZoneID zone = Client::zoneID(std::nullopt);

template <typename Body>
void typed(Body body)
{
    try {
        body();
    } catch (const ShareCompanionTransportFailure&) {
    } catch (const ShareCompanionIntakeError&) {}
}

QUuid claimedID(const QByteArray& payload)
{
    try {
        const JsonValue document = Json::parse(payload);
        if (auto id = Uuid::parse(JsonReader(document).required<QString>("id")))
            return *id;
    } catch (const std::exception&) {}
    return *Uuid::parse(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

void intakePayload(const QByteArray& payload)
{
    const QUuid id = claimedID(payload);
    CloudRecord record(QLatin1String(Client::intakeRecordType),
                       CloudRecordID{QLatin1String(Client::intakePrefix) + Uuid::text(id), zone});
    record.setField(QStringLiteral("schema"), qint64(1));
    record.setField(QStringLiteral("intakeID"), Uuid::text(id));
    record.setField(QStringLiteral("payload"), payload);
    record.setField(QStringLiteral("digest"), Sha256::hexString(payload));
    typed([&] {
        const ShareCompanionChangePage page = Client::changePage({record}, scope, zone);
        PELLORA_FUZZ_CHECK(page.intakes.size() == 1);
        PELLORA_FUZZ_CHECK(page.intakes[0].encodedPayload() == payload);
        PELLORA_FUZZ_CHECK(Client::submission({record}, page.intakes[0]) == ShareCompanionSubmission::accepted());
        const ShareCompanionTerminal terminal{id, page.intakes[0].digest(), ShareCompanionTerminal::Reason::completed,
                                              Date(1)};
        PELLORA_FUZZ_CHECK(Client::retirementRecords(terminal, {record}, zone).size() == 2);
    });
}

void terminalFields(const QByteArray& bytes)
{
    const QList<QByteArray> parts = bytes.split('\n');
    const QString intakeID = QString::fromUtf8(parts.value(0));
    CloudRecord record(QLatin1String(Client::terminalRecordType),
                       CloudRecordID{QLatin1String(Client::terminalPrefix) + intakeID, zone});
    record.setField(QStringLiteral("intakeID"), intakeID);
    record.setField(QStringLiteral("digest"), QString::fromUtf8(parts.value(1)));
    record.setField(QStringLiteral("reason"), QString::fromUtf8(parts.value(2)));
    record.setField(QStringLiteral("retiredAt"), Date(parts.size()));
    typed([&] {
        const ShareCompanionTerminal terminal = Client::terminal(record);
        PELLORA_FUZZ_CHECK(terminal.isValid());
        PELLORA_FUZZ_CHECK(Client::terminal(Client::terminalRecord(terminal, zone)) == terminal);
    });
}

void token(const QByteArray& bytes)
{
    try {
        if (const auto decoded = CloudServerChangeToken::decode(bytes))
            PELLORA_FUZZ_CHECK(CloudServerChangeToken::decode(decoded->encoded()) == decoded);
    } catch (const CloudArchiveError&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: intakePayload(rest); break;
    case 1: terminalFields(rest); break;
    default: token(rest); break;
    }
    return 0;
}
