#pragma once

#include "PelloraKit/CompanionRecords/CompanionVersionedRecord.h"
#include "platform/cloud/CloudRecord.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// The wire form of the companion zone: a companion record as a cloud record of type
// "CompanionRecordV1" with the integer field "version" (1) and the bytes field "payload" (the
// record's JSON, sorted keys, at most 128000 bytes), named by its key, under "client-<D>/" for the
// records of phone D except the shared "status-" records. The tag of a versioned record is the cloud
// record's archived system fields; only this codec makes and reads it.
//
// Pure and thread-safe. Every refusal is CompanionTransportFailure(invalidRecord) without detail.
namespace CompanionCloudCodec {

inline constexpr qsizetype maximumPayloadSize = 128000;
inline constexpr qint64 version = 1;

QString recordType();
// "PelloraCompanionV2", owned by the signed-in user.
const CloudZoneID& zoneID();

// Validates the record and its ownership, rebuilds the server's version from the tag (refused when
// the tag is no archive of a companion record of this name) or starts a new record, and sets the
// payload.
CloudRecord encodeRecord(const CompanionVersionedRecord& record, const std::optional<QUuid>& clientDeviceID);
// The record with the fetched record's system fields as its tag. Refuses another type or zone, a
// version other than the integer 1, a missing or oversized payload, a payload that does not decode
// or breaks a rule of its kind or names another phone, and a name that is not the one this record
// would be saved under (so a payload cannot move to another key or phone).
CompanionVersionedRecord decodeRecord(const CloudRecord& record, const std::optional<QUuid>& clientDeviceID);

// The payload bytes: the record's JSON with sorted keys and "/" escaped. Refuses a record that does
// not encode or whose payload exceeds the limit.
QByteArray encodePayload(const CompanionRecord& record);

QString recordName(const QString& key, const std::optional<QUuid>& clientDeviceID);
// The key of a record name as the phone `clientDeviceID` sees it; absent for another phone's name,
// and, without a phone, for every phone's name.
std::optional<QString> recordKey(const QString& recordName, const std::optional<QUuid>& clientDeviceID);
// The phone a "client-<D>/…" name belongs to (either case); absent for any other name.
std::optional<QUuid> clientDeviceID(const QString& recordName);

// The stored-record rules of the record's kind.
void validateRecord(const CompanionRecord& record);
// A record that names a phone (a control's device context, a job input's device context, a
// result's client) must name `clientDeviceID`; with a phone, a result must also carry its client,
// Mac and owner generation.
void validateOwnership(const CompanionRecord& record, const std::optional<QUuid>& clientDeviceID);

}  // namespace CompanionCloudCodec

}  // namespace pellora
