#pragma once

#include "PelloraMac/Worker/CompanionFailureRecord.h"

#include <QByteArray>
#include <QObject>
#include <QUuid>
#include <map>
#include <memory>
#include <vector>

namespace pellora {

class TypedDefaults;

// The failures of requests this Mac gave up on, by request id, for the menu. Persisted in the
// standard defaults as one data value: the UTF-8 JSON array of the records, newest first, never
// more than 512. Main thread only; the worker is the only writer.
class CompanionFailureStore final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* defaultsKey = "companion.failureFeedback.v1";
    static constexpr std::size_t maximumRecordCount = 512;

    // Loads the stored array from `defaults`, writing nothing back. Without defaults the store lives
    // in memory only.
    explicit CompanionFailureStore(std::shared_ptr<TypedDefaults> defaults, QObject* parent = nullptr);

    const std::map<QUuid, CompanionFailureRecord>& records() const { return records_; }

    // Replaces any record of the same request, then persists.
    void record(const CompanionFailureRecord& record);
    // Persists only when a record was removed.
    void remove(const QUuid& requestID);

    // The stored form of `records`, in their order.
    static QByteArray encode(const std::vector<CompanionFailureRecord>& records);
    // The records of a stored value, in its order. Elements that do not decode are skipped, so one
    // bad element costs only itself; data that is no JSON array gives none.
    static std::vector<CompanionFailureRecord> decode(const QByteArray& data);

signals:
    void recordsChanged();

private:
    void assign(std::map<QUuid, CompanionFailureRecord> records);
    void persist();

    std::shared_ptr<TypedDefaults> defaults_;
    std::map<QUuid, CompanionFailureRecord> records_;
};

}  // namespace pellora
