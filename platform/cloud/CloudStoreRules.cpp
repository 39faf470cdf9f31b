/*
 * Validates a batch of saves and deletes, works out the fields each save leaves stored, and makes
 * random tags and incarnations. A store calls checkedBatch first, then fieldsAfterSaves, which
 * tests each save and returns the new fields for the whole batch or throws for the whole batch.
 * Nothing here writes or keeps state; stored records come in through a callback.
 */
#include "platform/cloud/CloudStoreRules.h"

#include <QRandomGenerator>

namespace pellora::CloudStoreRules {

using Code = CloudError::Code;

void requireValidZone(const CloudZoneID& zone)
{
    if (zone.zoneName.isEmpty() || zone.ownerName.isEmpty())
        throw CloudError(Code::invalidArguments, QStringLiteral("zone without a name or owner"));
}

void requireValidRecordID(const CloudRecordID& id)
{
    requireValidZone(id.zoneID);
    if (id.recordName.isEmpty())
        throw CloudError(Code::invalidArguments, QStringLiteral("record without a name"));
}

std::set<CloudRecordID> checkedBatch(const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes)
{
    // One set covers saves and deletes, so saving and deleting the same id in one batch is refused
    // too. Its order, by owner, zone and then record name, is what the Postgres backend derives
    // its order of zone locks from.
    std::set<CloudRecordID> seen;
    for (const auto& record : saves) {
        requireValidRecordID(record.recordID());
        if (record.recordType().isEmpty())
            throw CloudError(Code::invalidArguments, QStringLiteral("record without a type"));
        if (!seen.insert(record.recordID()).second)
            throw CloudError(Code::invalidArguments, QStringLiteral("record id twice in one batch"));
    }
    for (const auto& id : deletes) {
        requireValidRecordID(id);
        if (!seen.insert(id).second)
            throw CloudError(Code::invalidArguments, QStringLiteral("record id twice in one batch"));
    }
    return seen;
}

std::optional<CloudError> conflict(const CloudRecord& record, const std::optional<StoredRecord>& stored)
{
    // An empty tag marks a record the caller takes to be new, so anything already stored under its
    // id is a conflict. With a tag, the record must still exist and carry that same tag; the types
    // are compared only after that.
    if (record.recordChangeTag().isEmpty()) {
        if (stored)
            return CloudError(Code::serverRecordChanged, QStringLiteral("record already exists"));
        return std::nullopt;
    }
    if (!stored)
        return CloudError(Code::unknownItem, QStringLiteral("record no longer exists"));
    if (stored->tag != record.recordChangeTag())
        return CloudError(Code::serverRecordChanged, QStringLiteral("record changed on the server"));
    if (stored->type != record.recordType())
        return CloudError(Code::invalidArguments, QStringLiteral("record type differs from the stored one"));
    return std::nullopt;
}

std::map<QString, CloudRecordValue> fieldsAfterSave(const CloudRecord& record, CloudSavePolicy policy,
                                                    const std::optional<StoredRecord>& stored)
{
    if (policy == CloudSavePolicy::allKeys || !stored)
        return record.fields();
    auto fields = CloudRecord::decodeFields(stored->fields);
    // A changed key that the record no longer holds was removed. With {a: 1, b: 2} stored, changed
    // keys a and b, and a record holding only a = 5, the result is {a: 5}; stored keys not listed
    // as changed stay as they are.
    for (const QString& key : record.changedKeys()) {
        if (auto value = record.field(key))
            fields[key] = *value;
        else
            fields.erase(key);
    }
    return fields;
}

void throwBatchFailure(const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes,
                       const std::map<CloudRecordID, CloudError>& failures)
{
    std::vector<CloudItemError> items;
    // If saves A and B and delete C fail because of A alone, A gets its own error and B and C get
    // batchRequestFailed.
    auto add = [&](const CloudRecordID& id) {
        auto failure = failures.find(id);
        items.push_back({id,
                         failure != failures.end()
                             ? failure->second
                             : CloudError(Code::batchRequestFailed, QStringLiteral("atomic batch failed"))});
    };
    for (const auto& record : saves)
        add(record.recordID());
    for (const auto& id : deletes)
        add(id);
    throw CloudError(Code::partialFailure, QStringLiteral("atomic batch failed"), std::nullopt, std::move(items));
}

std::vector<std::map<QString, CloudRecordValue>> fieldsAfterSaves(
    const std::vector<CloudRecord>& saves, const std::vector<CloudRecordID>& deletes, CloudSavePolicy policy,
    const std::function<std::optional<StoredRecord>(const CloudRecordID&)>& storedOf)
{
    // Sized up front so that entry i belongs to saves[i]. A conflicting save leaves its entry
    // empty, but the throw below keeps such a vector from being returned.
    std::vector<std::map<QString, CloudRecordValue>> newFields(saves.size());
    std::map<CloudRecordID, CloudError> failures;
    for (size_t i = 0; i < saves.size(); ++i) {
        const CloudRecord& record = saves[i];
        const std::optional<StoredRecord> stored = storedOf(record.recordID());
        if (policy == CloudSavePolicy::ifServerRecordUnchanged) {
            if (auto failure = conflict(record, stored)) {
                failures.emplace(record.recordID(), *failure);
                // Goes on to the next save instead of stopping, so that the error names every
                // conflict in the batch.
                continue;
            }
        }
        newFields[i] = fieldsAfterSave(record, policy, stored);
    }
    if (!failures.empty())
        throwBatchFailure(saves, deletes, failures);
    return newFields;
}

QString newChangeTag()
{
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    // Even a zero word gives "0", so a tag is never empty, which conflict would take for a new
    // record. The two numbers are joined without padding, so the length varies; tags are only
    // compared for equality.
    return QString::number(words[0], 36) + QString::number(words[1], 36);
}

QUuid newIncarnation()
{
    QByteArray bytes(16, Qt::Uninitialized);
    // Four 32-bit words fill all 16 bytes, so none stays uninitialized. A zone given a new
    // incarnation refuses the tokens issued under the old one as expired.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return QUuid::fromRfc4122(bytes);
}

}  // namespace pellora::CloudStoreRules
