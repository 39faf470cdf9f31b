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

QString toRaw(CompanionIntakeReservation::Status value);
template <>
std::optional<CompanionIntakeReservation::Status> fromRaw<CompanionIntakeReservation::Status>(const QString& raw);
QString toRaw(CompanionIntakeReservation::Failure value);
template <>
std::optional<CompanionIntakeReservation::Failure> fromRaw<CompanionIntakeReservation::Failure>(const QString& raw);

}  // namespace pellora
