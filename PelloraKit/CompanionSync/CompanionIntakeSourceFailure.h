#pragma once

#include "PelloraKit/CompanionRecords/CompanionIntakeReservation.h"
#include "platform/foundation/CaseError.h"

namespace pellora {

// Why no usable article could be had for a share intake. Its cases are the ones a reservation
// records as its failure.
class CompanionIntakeSourceFailure final : public CaseError<CompanionIntakeReservation::Failure> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("CompanionIntakeSourceFailure"); }
};

}  // namespace pellora
