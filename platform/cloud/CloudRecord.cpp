/*
 * Holds a record's fields in memory and converts its two stored forms to and from bytes. The
 * system fields archive carries identity and change tag, the field blob carries the typed values,
 * and neither carries the changed keys. Both start with a version and share one stream setup.
 * Reading is strict: a wrong version, a short read or left-over bytes throw CloudArchiveError
 * instead of giving a partial record.
 */
#include "platform/cloud/CloudRecord.h"

#include "platform/cloud/CloudArchiveError.h"

#include <QDataStream>
#include <QIODevice>

namespace pellora {

namespace {

constexpr quint32 systemFieldsMagic = 0x50435346;  // "PCSF"
// The two formats have separate versions, so one can change without making the other unreadable.
constexpr quint8 archiveVersion = 1;
constexpr quint8 fieldsVersion = 1;

// These numbers are written into field blobs, so existing ones must keep their meaning. They are
// not the variant's index, which starts at 0 for qint64.
enum class ValueType : quint8 { int64 = 1, string = 2, bytes = 3, date = 4 };

// Writers and readers must both call this before the first value. Without the fixed version the
// encoding of Qt types would follow the Qt release in use, and old bytes could be misread.
void setUpStream(QDataStream& stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

// Called after the last expected value. Bytes left over count as damage too, not just a failed
// read.
void requireIntact(const QDataStream& stream)
{
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        throw CloudArchiveError();
}

}  // namespace

CloudRecord::CloudRecord(QString recordType, CloudRecordID recordID)
    : recordType_(std::move(recordType)), recordID_(std::move(recordID))
{}

CloudRecord CloudRecord::stored(QString recordType, CloudRecordID recordID, QString changeTag,
                                std::map<QString, CloudRecordValue> fields)
{
    // Fills the members directly rather than through setField, which would mark each field as
    // changed.
    CloudRecord record(std::move(recordType), std::move(recordID));
    record.changeTag_ = std::move(changeTag);
    record.fields_ = std::move(fields);
    return record;
}

std::optional<CloudRecordValue> CloudRecord::field(const QString& key) const
{
    auto found = fields_.find(key);
    if (found == fields_.end())
        return std::nullopt;
    return found->second;
}

// A missing key and a value of another type both give nothing, and no conversion is tried:
// stringField on a qint64 field is empty. Use field to tell the two cases apart.
template <typename T>
static std::optional<T> typedField(const std::map<QString, CloudRecordValue>& fields, const QString& key)
{
    auto found = fields.find(key);
    if (found == fields.end())
        return std::nullopt;
    if (const T* value = std::get_if<T>(&found->second))
        return *value;
    return std::nullopt;
}

std::optional<qint64> CloudRecord::int64Field(const QString& key) const
{
    return typedField<qint64>(fields_, key);
}
std::optional<QString> CloudRecord::stringField(const QString& key) const
{
    return typedField<QString>(fields_, key);
}
std::optional<QByteArray> CloudRecord::bytesField(const QString& key) const
{
    return typedField<QByteArray>(fields_, key);
}
std::optional<Date> CloudRecord::dateField(const QString& key) const
{
    return typedField<Date>(fields_, key);
}

void CloudRecord::setField(const QString& key, CloudRecordValue value)
{
    fields_[key] = std::move(value);
    // Marked even when the new value equals the old one.
    changedKeys_.insert(key);
}

void CloudRecord::removeField(const QString& key)
{
    fields_.erase(key);
    // The key stays in the changed set although it has left the fields, which is how a removal is
    // told from an untouched key. This holds also for a key that was not there.
    changedKeys_.insert(key);
}

QByteArray CloudRecord::encodeSystemFields() const
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    setUpStream(stream);
    // The byte after the version says whether a record follows. The order of the strings must
    // match the reads in fromSystemFields.
    stream << systemFieldsMagic << archiveVersion << quint8(1) << recordType_ << recordID_.zoneID.zoneName
           << recordID_.zoneID.ownerName << recordID_.recordName << changeTag_;
    return bytes;
}

QByteArray CloudRecord::emptySystemFieldsArchive()
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    setUpStream(stream);
    // Six bytes in all: four for the magic, one for the version and one zero for no record.
    stream << systemFieldsMagic << archiveVersion << quint8(0);
    return bytes;
}

std::optional<CloudRecord> CloudRecord::fromSystemFields(const QByteArray& archive)
{
    QDataStream stream(archive);
    setUpStream(stream);
    quint32 magic = 0;
    quint8 version = 0;
    quint8 present = 0;
    stream >> magic >> version >> present;
    // A short archive, including an empty one, fails on the stream status; it is not taken for an
    // archive of no record.
    if (stream.status() != QDataStream::Ok || magic != systemFieldsMagic || version != archiveVersion || present > 1)
        throw CloudArchiveError();
    if (present == 0) {
        requireIntact(stream);
        return std::nullopt;
    }
    QString type, zoneName, ownerName, recordName, tag;
    stream >> type >> zoneName >> ownerName >> recordName >> tag;
    requireIntact(stream);
    // The change tag is left out of this check because it is empty for a record the server has
    // never returned.
    if (type.isEmpty() || zoneName.isEmpty() || ownerName.isEmpty() || recordName.isEmpty())
        throw CloudArchiveError();
    CloudRecord record(type, CloudRecordID{recordName, CloudZoneID{zoneName, ownerName}});
    record.changeTag_ = tag;
    return record;
}

QByteArray CloudRecord::encodeFields(const std::map<QString, CloudRecordValue>& fields)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    setUpStream(stream);
    // The count comes first so that the reader knows how many entries to expect. A single qint64
    // field named "n" takes 20 bytes: 1 version, 4 count, 6 key (4 length, 2 text), 1 type, 8
    // value.
    stream << fieldsVersion << quint32(fields.size());
    // The map iterates in key order, so equal fields give equal bytes however they were set.
    for (const auto& [key, value] : fields) {
        stream << key;
        std::visit(
            [&stream](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The last branch takes whatever is not named before it, now only Date. A new
                // variant type needs its own branch here and its own case in decodeFields.
                if constexpr (std::is_same_v<T, qint64>)
                    stream << quint8(ValueType::int64) << v;
                else if constexpr (std::is_same_v<T, QString>)
                    stream << quint8(ValueType::string) << v;
                else if constexpr (std::is_same_v<T, QByteArray>)
                    stream << quint8(ValueType::bytes) << v;
                else
                    stream << quint8(ValueType::date) << v.secondsSinceReferenceDate;
            },
            value);
    }
    return bytes;
}

std::map<QString, CloudRecordValue> CloudRecord::decodeFields(const QByteArray& blob)
{
    QDataStream stream(blob);
    setUpStream(stream);
    quint8 version = 0;
    quint32 count = 0;
    stream >> version >> count;
    if (stream.status() != QDataStream::Ok || version != fieldsVersion)
        throw CloudArchiveError();
    std::map<QString, CloudRecordValue> fields;
    // The count is not used to reserve memory; a count larger than the data ends in a throw at the
    // first entry that cannot be read.
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        quint8 type = 0;
        stream >> key >> type;
        switch (static_cast<ValueType>(type)) {
        case ValueType::int64: {
            qint64 v = 0;
            stream >> v;
            // If a key occurs twice, the later value replaces the earlier one.
            fields[key] = v;
            break;
        }
        case ValueType::string: {
            QString v;
            stream >> v;
            fields[key] = v;
            break;
        }
        case ValueType::bytes: {
            QByteArray v;
            stream >> v;
            fields[key] = v;
            break;
        }
        case ValueType::date: {
            double v = 0;
            stream >> v;
            fields[key] = Date(v);
            break;
        }
        // Also reached when the type byte could not be read, since no value type has the number 0.
        default: throw CloudArchiveError();
        }
        // Checked for each entry, so a value cut short stops the loop at once.
        if (stream.status() != QDataStream::Ok)
            throw CloudArchiveError();
    }
    requireIntact(stream);
    return fields;
}

}  // namespace pellora
