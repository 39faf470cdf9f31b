#pragma once

#include "PelloraKit/CompanionRecords/CompanionIntakeReservation.h"
#include "platform/foundation/Error.h"

namespace pellora {

// Why no usable article could be had for a share intake. Its cases are the ones a reservation
// records as its failure.
class CompanionIntakeSourceFailure final : public Error {
public:
    using Case = CompanionIntakeReservation::Failure;

    explicit CompanionIntakeSourceFailure(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("CompanionIntakeSourceFailure"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const CompanionIntakeSourceFailure& a, const CompanionIntakeSourceFailure& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
