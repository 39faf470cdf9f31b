/*
 * Declares a plain value that is written by toJson, rebuilt by fromJson and compared by its own
 * equality operator. A newly made one starts at fetching, with no failure and generation 0.
 */
#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/RawValue.h"

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>

namespace pellora {

// A Mac's mark on a head that it is acquiring the article of a share intake.
struct CompanionIntakeReservation {
    enum class Status { fetching, failed, expired };
    enum class Failure { insufficientSource, unavailableSource };
    // Only the argument's type matters: it selects this table among the rawNames overloads, and
    // the value is ignored.
    friend constexpr std::array<RawName<Status>, 3> rawNames(Status)
    {
        return {{{Status::fetching, "fetching"}, {Status::failed, "failed"}, {Status::expired, "expired"}}};
    }
    friend constexpr std::array<RawName<Failure>, 2> rawNames(Failure)
    {
        return {
            {{Failure::insufficientSource, "insufficientSource"}, {Failure::unavailableSource, "unavailableSource"}}};
    }

    // The field order matters, because fromJson fills the struct by position.
    QUuid intakeID;
    QUuid attemptID;
    qint64 ownerGeneration = 0;
    Date sharedAt;
    QString payloadDigest;
    Status status = Status::fetching;
    std::optional<Failure> failure;

    JsonValue toJson() const;
    static CompanionIntakeReservation fromJson(const JsonReader& in);

    friend bool operator==(const CompanionIntakeReservation& a, const CompanionIntakeReservation& b);
};

}  // namespace pellora
