#pragma once

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudModifyResult.h"

#include <QUuid>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace pellora {

// What every backend's store decides the same way: which requests are valid, when a save
// conflicts with the stored record, what a failed atomic batch reports, and new tags.
namespace CloudStoreRules {

constexpr int defaultResultsLimit = 100;

// A record as a store keeps it.
struct StoredRecord {
    QString type;
    QString tag;
    QByteArray fields;
};

void requireValidZone(const CloudZoneID& zone);
void requireValidRecordID(const CloudRecordID& id);
// Valid ids, every save typed, no id twice in the batch. Returns the ids of the batch.
std::set<CloudRecordID> checkedBatch(const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes);

// Why a save under ifServerRecordUnchanged cannot land on what is stored, if it cannot.
std::optional<CloudError> conflict(const CloudRecord& record, const std::optional<StoredRecord>& stored);
// The fields a save leaves stored: all of the record's under allKeys or for a new record, else
// the stored ones with the record's changed keys applied (the tag matched, so the stored fields
// are what the caller saw).
std::map<QString, CloudRecordValue> fieldsAfterSave(const CloudRecord& record, CloudSavePolicy policy,
                                                    const std::optional<StoredRecord>& stored);
// partialFailure naming each record of the batch: its own failure, or batchRequestFailed.
[[noreturn]] void throwBatchFailure(const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes,
                                    const std::map<CloudRecordID, CloudError>& failures);
// The fields each save leaves stored, in the order of `saves`, reading each stored record through
// `storedOf`. Throws the batch's partialFailure when any save conflicts, before anything is written.
std::vector<std::map<QString, CloudRecordValue>> fieldsAfterSaves(
    const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes, CloudSavePolicy policy,
    const std::function<std::optional<StoredRecord>(const CloudRecordID&)>& storedOf);

QString newChangeTag();
QUuid newIncarnation();

}  // namespace CloudStoreRules

}  // namespace pellora
