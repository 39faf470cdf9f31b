#pragma once

#include "PelloraKit/CompanionRecords/CompanionStatus.h"

namespace pellora {

// A Mac found by a pairing lookup, held only until the approval; never stored or sent.
struct CompanionPairingCandidate {
    CompanionStatus status;     // carrying a challenge valid at lookup
    qint64 expectedGeneration;  // the control's owner generation at lookup, 0 without a control record
    QString accountScope;
    QUuid operationID;

    friend bool operator==(const CompanionPairingCandidate& a, const CompanionPairingCandidate& b);
};

}  // namespace pellora
