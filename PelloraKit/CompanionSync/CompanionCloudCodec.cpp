/*
 * Turns companion records into cloud records and back, refusing whatever does not fit.
 * encodeRecord and decodeRecord run the same validity and ownership checks and both derive the
 * name through recordName, so a record is read under the rules it was written by. recordName and
 * recordKey are the two directions of one naming scheme, in which the client device sets a prefix.
 * Errors from the JSON and archive code end in the single failure thrown by refuse.
 */
#include "PelloraKit/CompanionSync/CompanionCloudCodec.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Uuid.h"

namespace pellora::CompanionCloudCodec {

namespace {

const QString versionField = QStringLiteral("version");
const QString payloadField = QStringLiteral("payload");
const QString clientPrefix = QStringLiteral("client-");
const QString statusPrefix = QStringLiteral("status-");

[[noreturn]] void refuse()
{
    throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
}

QString clientNamePrefix(const QUuid& clientDeviceID)
{
    // The closing slash belongs to the prefix, so a name matches only when the whole identifier
    // does.
    return clientPrefix + Uuid::text(clientDeviceID) + QLatin1Char('/');
}

// The phone a record speaks for, if it names one.
std::optional<QUuid> namedClient(const CompanionRecord& record)
{
    if (const auto* control = record.as<CompanionControl>()) {
        if (control->deviceContext)
            return control->deviceContext->client.id;
    } else if (const auto* job = record.as<CompanionJob>()) {
        // A job without input or without a device context names no phone, which leaves
        // validateOwnership nothing to compare.
        if (job->input && job->input->deviceContext)
            return job->input->deviceContext->client.id;
    } else if (const auto* result = record.as<CompanionResult>()) {
        return result->clientDeviceID;
    }
    return std::nullopt;
}

CompanionRecord decodePayload(const QByteArray& payload)
{
    // Text that is not JSON and JSON that is not a companion record end the same way; the original
    // exception is dropped.
    try {
        const JsonValue document = Json::parse(payload);
        return JsonReader(document).decode<CompanionRecord>();
    } catch (const std::exception&) {
        refuse();
    }
}

}  // namespace

QString recordType()
{
    return QStringLiteral("CompanionRecordV1");
}

const CloudZoneID& zoneID()
{
    // Built once on first use, even with several threads calling, so the returned reference stays
    // valid.
    static const CloudZoneID zone{QStringLiteral("PelloraCompanionV2"), CloudZoneID::defaultOwnerName()};
    return zone;
}

QByteArray encodePayload(const CompanionRecord& record)
{
    QByteArray payload;
    try {
        payload = Json::write(record.toJson(), {.sortedKeys = true});
    } catch (const std::exception&) {
        refuse();
    }
    // The limit is inclusive: 128000 bytes pass, 128001 do not. decodeRecord applies the same
    // bound.
    if (payload.size() > maximumPayloadSize)
        refuse();
    return payload;
}

CloudRecord encodeRecord(const CompanionVersionedRecord& record, const std::optional<QUuid>& clientDeviceID)
{
    validateRecord(record.value);
    validateOwnership(record.value, clientDeviceID);
    const CloudRecordID id{recordName(record.value.recordKey(), clientDeviceID), zoneID()};

    std::optional<CloudRecord> encoded;
    if (record.tag()) {
        try {
            encoded = CloudRecord::fromSystemFields(*record.tag());
        } catch (const std::exception&) {
            refuse();
        }
        // Only the server's own version of this very record may carry the write.
        if (!encoded || !(encoded->recordID() == id) || encoded->recordType() != recordType())
            refuse();
    } else {
        encoded.emplace(recordType(), id);
    }
    const QByteArray payload = encodePayload(record.value);
    encoded->setField(versionField, version);
    encoded->setField(payloadField, payload);
    return std::move(*encoded);
}

CompanionVersionedRecord decodeRecord(const CloudRecord& record, const std::optional<QUuid>& clientDeviceID)
{
    if (record.recordType() != recordType() || !(record.recordID().zoneID == zoneID()))
        refuse();
    if (record.int64Field(versionField) != version)
        refuse();
    const std::optional<QByteArray> payload = record.bytesField(payloadField);
    // The size is tested before parsing, so an oversized payload never reaches the JSON parser.
    if (!payload || payload->size() > maximumPayloadSize)
        refuse();
    CompanionRecord value = decodePayload(*payload);
    validateRecord(value);
    validateOwnership(value, clientDeviceID);
    // The key is part of the decoded value, so the name can only be compared after decoding.
    if (recordName(value.recordKey(), clientDeviceID) != record.recordID().recordName)
        refuse();
    return CompanionVersionedRecord(std::move(value), record.encodeSystemFields());
}

QString recordName(const QString& key, const std::optional<QUuid>& clientDeviceID)
{
    // For phone D the key "control" becomes "client-<D>/control", while a key such as "status-x"
    // stays as it is, with or without a phone.
    if (key.startsWith(statusPrefix) || !clientDeviceID)
        return key;
    return clientNamePrefix(*clientDeviceID) + key;
}

std::optional<QString> recordKey(const QString& recordName, const std::optional<QUuid>& clientDeviceID)
{
    if (recordName.startsWith(statusPrefix))
        return recordName;
    if (clientDeviceID) {
        const QString prefix = clientNamePrefix(*clientDeviceID);
        if (recordName.startsWith(prefix))
            return recordName.mid(prefix.size());
        return std::nullopt;
    }
    // Without a phone, a name that has no client prefix is its own key.
    if (recordName.startsWith(clientPrefix))
        return std::nullopt;
    return recordName;
}

std::optional<QUuid> clientDeviceID(const QString& recordName)
{
    if (!recordName.startsWith(clientPrefix))
        return std::nullopt;
    const qsizetype slash = recordName.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    // In "client-abc/control" the slash is at index 10 and the prefix is 7 long, so the 3
    // characters "abc" go to the parser. The prefix holds no slash, so the length cannot be
    // negative.
    return Uuid::parse(QStringView(recordName).mid(clientPrefix.size(), slash - clientPrefix.size()));
}

void validateRecord(const CompanionRecord& record)
{
    if (!record.isValidStoredRecord())
        refuse();
}

void validateOwnership(const CompanionRecord& record, const std::optional<QUuid>& clientDeviceID)
{
    if (const auto* result = record.as<CompanionResult>();
        result && clientDeviceID && (!result->clientDeviceID || !result->macID || !result->ownerGeneration))
        refuse();
    // The optionals are compared whole, so a record that names a phone is also refused when no
    // phone is given.
    const std::optional<QUuid> named = namedClient(record);
    if (named && named != clientDeviceID)
        refuse();
}

}  // namespace pellora::CompanionCloudCodec
