/*
 * Describes the head record, whose state is a current request plus optional marks about its
 * intake. Being a plain aggregate, it can be filled with values that isValidStoredRecord rejects.
 */
#pragma once

#include "PelloraKit/CompanionRecords/CompanionIntakeReservation.h"
#include "PelloraKit/CompanionRecords/CompanionIntakeResolution.h"

#include <optional>

namespace pellora {

// The per-bookmark record that says which request is current.
struct CompanionHead {
    // make and fromJson fill the fields by position, so reordering them means changing both.
    QUuid bookmarkID;
    QUuid currentRequestID;
    qint64 generation = 0;
    std::optional<QUuid> lastResultID;
    bool cancelled = false;
    // Mutually exclusive with intakeResolution in a valid record.
    std::optional<CompanionIntakeReservation> intakeReservation;
    std::optional<CompanionIntakeResolution> intakeResolution;

    // Without intake marks.
    static CompanionHead make(QUuid bookmarkID, QUuid currentRequestID, qint64 generation,
                              std::optional<QUuid> lastResultID, bool cancelled);

    // Checks this record alone; whether lastResultID refers to an existing result is not examined.
    bool isValidStoredRecord() const;

    JsonValue toJson() const;
    static CompanionHead fromJson(const JsonReader& in);

    friend bool operator==(const CompanionHead&, const CompanionHead&) = default;
};

}  // namespace pellora
