#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QStringList>
#include <QUuid>

namespace pellora {

// A shared record that the zone reports as deleted.
// JSON: {"job":{"_0":"UUID"}}, {"head":{"_0":"UUID"}}, {"result":{"_0":"UUID"}} or {"control":{}}.
struct CompanionRecordDeletion {
    enum class Kind { job, head, result, control };

    Kind kind = Kind::control;
    QUuid id;  // the request (job, result) or bookmark (head) identifier; null for control

    static CompanionRecordDeletion job(QUuid requestID) { return {Kind::job, requestID}; }
    static CompanionRecordDeletion head(QUuid bookmarkID) { return {Kind::head, bookmarkID}; }
    static CompanionRecordDeletion result(QUuid requestID) { return {Kind::result, requestID}; }
    static CompanionRecordDeletion control() { return {Kind::control, QUuid()}; }

    nlohmann::json toJson() const;
    static CompanionRecordDeletion fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionRecordDeletion&, const CompanionRecordDeletion&) = default;
};

}  // namespace pellora
