#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawName.h"

#include <QUuid>

namespace pellora {

// A shared record that the zone reports as deleted.
// JSON: {"job":{"_0":"UUID"}}, {"head":{"_0":"UUID"}}, {"result":{"_0":"UUID"}} or {"control":{}}.
struct CompanionRecordDeletion {
    enum class Kind { job, head, result, control };
    friend constexpr std::array<RawName<Kind>, 4> rawNames(Kind)
    {
        return {{{Kind::job, "job"}, {Kind::head, "head"}, {Kind::result, "result"}, {Kind::control, "control"}}};
    }

    Kind kind = Kind::control;
    QUuid id;  // the request (job, result) or bookmark (head) identifier; null for control

    static CompanionRecordDeletion job(QUuid requestID) { return {Kind::job, requestID}; }
    static CompanionRecordDeletion head(QUuid bookmarkID) { return {Kind::head, bookmarkID}; }
    static CompanionRecordDeletion result(QUuid requestID) { return {Kind::result, requestID}; }
    static CompanionRecordDeletion control() { return {Kind::control, QUuid()}; }

    JsonValue toJson() const;
    static CompanionRecordDeletion fromJson(const JsonReader& in);

    friend bool operator==(const CompanionRecordDeletion&, const CompanionRecordDeletion&) = default;
};

}  // namespace pellora
