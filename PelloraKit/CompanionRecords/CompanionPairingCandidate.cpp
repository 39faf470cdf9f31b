/*
 * Compares two pairing candidates over all four fields, leaving the account scope text to
 * CompanionText::equal and the rest to ==.
 */
#include "PelloraKit/CompanionRecords/CompanionPairingCandidate.h"

#include "PelloraShareCore/Identity/CompanionText.h"

namespace pellora {

bool operator==(const CompanionPairingCandidate& a, const CompanionPairingCandidate& b)
{
    return a.status == b.status && a.expectedGeneration == b.expectedGeneration
        && CompanionText::equal(a.accountScope, b.accountScope) && a.operationID == b.operationID;
}

}  // namespace pellora
