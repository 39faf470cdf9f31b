/*
 * Keeps failure records in a map by request id and mirrors them to one defaults value. Every
 * change is made on a copy, which assign compares with the current map so that recordsChanged is
 * emitted only for a real difference; persist then sorts, trims and writes. Loading goes the other
 * way through decode, which drops what it cannot read instead of failing.
 */
#include "PelloraMac/Worker/CompanionFailureStore.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcFailures, "Companion")

namespace {

// Whether an element has the members a record is read from, of their types and with texts that
// read: only such elements go through the decoder, so a value of many non-records is skipped
// without an exception for each.
bool mayBeRecord(const JsonValue& element)
{
    if (!element.is_object())
        return false;
    // Gives nothing both for a missing key and for a value that is no string, so the test below
    // need not tell them apart.
    const auto text = [&](const char* key) -> std::optional<QString> {
        const auto found = element.find(key);
        if (found == element.end() || !found->is_string())
            return std::nullopt;
        return QString::fromStdString(found->get_ref<const std::string&>());
    };
    const auto isUuid = [](const std::optional<QString>& value) { return value && Uuid::parse(*value); };
    const auto reason = text("reason");
    const auto occurredAt = element.find("occurredAt");
    const auto clientDeviceID = element.find("clientDeviceID");
    // A null clientDeviceID counts as absent, but one that is present must be a readable id, or
    // the whole element is skipped.
    return isUuid(text("requestID")) && reason && fromRaw<CompanionFailureRecord::Reason>(*reason) && text("modelName")
        && occurredAt != element.end() && occurredAt->is_number()
        && (clientDeviceID == element.end() || clientDeviceID->is_null() || isUuid(text("clientDeviceID")));
}

}  // namespace

CompanionFailureStore::CompanionFailureStore(std::shared_ptr<TypedDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults))
{
    requireMainThread("CompanionFailureStore()");
    if (!defaults_)
        return;
    const auto data = defaults_->dataValue(QString::fromLatin1(defaultsKey));
    if (!data)
        return;
    // Filled directly rather than through assign, so loading emits no signal. Should an id occur
    // twice, the later element wins.
    for (CompanionFailureRecord& record : decode(*data))
        records_.insert_or_assign(record.requestID, std::move(record));
}

void CompanionFailureStore::record(const CompanionFailureRecord& record)
{
    requireMainThread("CompanionFailureStore::record");
    auto changed = records_;
    changed.insert_or_assign(record.requestID, record);
    assign(std::move(changed));
    // Runs even when the record equals the stored one; only the signal depends on a difference.
    persist();
}

void CompanionFailureStore::remove(const QUuid& requestID)
{
    requireMainThread("CompanionFailureStore::remove");
    if (!records_.contains(requestID))
        return;
    auto changed = records_;
    changed.erase(requestID);
    assign(std::move(changed));
    persist();
}

void CompanionFailureStore::assign(std::map<QUuid, CompanionFailureRecord> records)
{
    if (records == records_)
        return;
    records_ = std::move(records);
    emit recordsChanged();
}

void CompanionFailureStore::persist()
{
    std::vector<CompanionFailureRecord> sorted;
    sorted.reserve(records_.size());
    for (const auto& [id, record] : records_)
        sorted.push_back(record);
    // Records with the same time keep the map's id order, so the cut below picks the same ones
    // each time.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.occurredAt > b.occurredAt; });
    if (sorted.size() > maximumRecordCount)
        sorted.resize(maximumRecordCount);

    // Memory is trimmed to what is saved. With 513 records the oldest goes and recordsChanged is
    // emitted a second time; with 512 or fewer the maps are equal and assign does nothing.
    std::map<QUuid, CompanionFailureRecord> kept;
    for (const CompanionFailureRecord& record : sorted)
        kept.emplace(record.requestID, record);
    assign(std::move(kept));

    QByteArray data;
    // If encoding fails, the change stays in memory and the value saved earlier is left untouched.
    try {
        data = encode(sorted);
    } catch (const EncodingError& error) {
        qCWarning(lcFailures) << "failure records not saved:" << error.debugDescription();
        return;
    }
    if (defaults_)
        defaults_->set(QString::fromLatin1(defaultsKey), data);
}

QByteArray CompanionFailureStore::encode(const std::vector<CompanionFailureRecord>& records)
{
    return Json::encode(records);
}

std::vector<CompanionFailureRecord> CompanionFailureStore::decode(const QByteArray& data)
{
    std::vector<CompanionFailureRecord> records;
    JsonValue document;
    try {
        document = Json::parse(data);
    } catch (const DecodingError&) {
        return records;
    }
    if (!document.is_array())
        return records;
    for (const JsonValue& element : document) {
        if (!mayBeRecord(element))
            continue;
        // The check above only sorts out obvious non-records; the decoder has the last word, and
        // its error costs just this element.
        try {
            records.push_back(JsonReader(element).decode<CompanionFailureRecord>());
        } catch (const DecodingError&) {}
    }
    return records;
}

}  // namespace pellora
