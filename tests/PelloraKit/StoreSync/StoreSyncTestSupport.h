#pragma once

#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

namespace pellora::test {

// Identifiers whose texts order A < B < C < D.
inline const QUuid idA = uuid("A0000000-0000-4000-8000-000000000001");
inline const QUuid idB = uuid("B0000000-0000-4000-8000-000000000002");
inline const QUuid idC = uuid("C0000000-0000-4000-8000-000000000003");
inline const QUuid idD = uuid("D0000000-0000-4000-8000-000000000004");
// QUuid's own order puts P before Q (it compares the variant first); their texts order Q first.
inline const QUuid idP = uuid("00000001-0000-0000-0000-000000000000");
inline const QUuid idQ = uuid("00000000-0000-0000-8000-000000000000");

}  // namespace pellora::test
