#pragma once

#include "platform/cloud/CloudRecordID.h"
#include "platform/foundation/Date.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <variant>

namespace pellora {

// One typed field value.
using CloudRecordValue = std::variant<qint64, QString, QByteArray, Date>;

// A record of the private database: type, id, typed fields and the server's change tag.
// The tag is empty for a record the server has never returned. Setting or removing a field
// marks it changed; a tagged save applies only the changed fields to the stored record.
class CloudRecord {
public:
    CloudRecord(QString recordType, CloudRecordID recordID);

    const QString& recordType() const { return recordType_; }
    const CloudRecordID& recordID() const { return recordID_; }
    const QString& recordChangeTag() const { return changeTag_; }

    const std::map<QString, CloudRecordValue>& fields() const { return fields_; }
    std::optional<CloudRecordValue> field(const QString& key) const;
    std::optional<qint64> int64Field(const QString& key) const;
    std::optional<QString> stringField(const QString& key) const;
    std::optional<QByteArray> bytesField(const QString& key) const;
    std::optional<Date> dateField(const QString& key) const;

    void setField(const QString& key, CloudRecordValue value);
    void removeField(const QString& key);
    const std::set<QString>& changedKeys() const { return changedKeys_; }

    // The system fields (id, type, change tag) as bytes from which fromSystemFields rebuilds a
    // record with no fields.
    QByteArray encodeSystemFields() const;
    // Throws CloudArchiveError for bytes that are no archive; nothing for an archive of no record.
    static std::optional<CloudRecord> fromSystemFields(const QByteArray& archive);
    // An archive that decodes to no record.
    static QByteArray emptySystemFieldsArchive();

    // Field blob of the embedded store. decodeFields throws CloudArchiveError.
    static QByteArray encodeFields(const std::map<QString, CloudRecordValue>& fields);
    static std::map<QString, CloudRecordValue> decodeFields(const QByteArray& blob);

    // A record as the server returns it: stored fields, new tag, nothing marked changed.
    static CloudRecord stored(QString recordType, CloudRecordID recordID, QString changeTag,
                              std::map<QString, CloudRecordValue> fields);

    friend bool operator==(const CloudRecord&, const CloudRecord&) = default;

private:
    QString recordType_;
    CloudRecordID recordID_;
    QString changeTag_;
    std::map<QString, CloudRecordValue> fields_;
    std::set<QString> changedKeys_;
};

}  // namespace pellora
