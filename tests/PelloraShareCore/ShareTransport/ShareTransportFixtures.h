/*
 * Supplies the fixed identities, times and ready-made values that the transport tests share, along
 * with helpers to capture and compare failures. Terminals are derived from intakes, so a test that
 * starts from intakeOf gets a matching pair and spoils a single field when it wants a mismatch.
 */
#pragma once

#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTerminal.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/ThrownError.h"

#include <gtest/gtest.h>

namespace pellora::test {

// The half second is exact in a double, and so are the whole-second offsets the tests add, so
// dates can be compared without a tolerance.
inline constexpr double sharedAt = 731290020.5;
inline const QString scopeA = QStringLiteral("_userA");

inline QUuid intakeNumber(int n)
{
    // Pads n with zeros to the 12 digits of the last group, so 7 ends in 000000000007. Equal
    // numbers give equal ids, in another process too.
    return *Uuid::parse(QStringLiteral("E621E1F8-C36C-495A-93FC-%1").arg(n, 12, 10, QLatin1Char('0')));
}
inline const QUuid bookmarkB = *Uuid::parse(u"0C247A3E-6E5F-495A-93FC-E621E1F8C36C");
inline const QUuid phoneP = *Uuid::parse(u"D0D0D0D0-0000-4000-8000-0000000000D0");
inline const QUuid macM = *Uuid::parse(u"2C2C2C2C-0000-4000-8000-00000000002C");

// A valid intake of scope A shared at `createdAt`.
inline ShareCompanionIntake intakeOf(const QUuid& id, const QString& scope = scopeA, double createdAt = sharedAt,
                                     const QString& title = QStringLiteral("Title"))
{
    return ShareCompanionIntake(id, bookmarkB, QStringLiteral("https://example.com/a/b"), title, std::nullopt,
                                Date(createdAt), scope, Date(createdAt - 20), 3);
}

inline CompanionDeviceContext phoneContext(const QUuid& phone = phoneP)
{
    return {{phone, QStringLiteral("Phone")},
            QStringLiteral("en"),
            {{*Uuid::parse(u"6A6A6A6A-0000-4000-8000-00000000006A"), QStringLiteral("News")}}};
}

// The intake as a paired phone sends it for Mac M.
inline ShareCompanionIntake deviceIntakeOf(const QUuid& id, const QUuid& phone = phoneP)
{
    // Starts from the plain intake, so that only the device context, target Mac and owner
    // generation set it apart.
    ShareCompanionIntake intake = intakeOf(id);
    intake.setDeviceContext(phoneContext(phone));
    intake.setTargetMacID(macM);
    intake.setOwnerGeneration(1);
    return intake;
}

// By default the intake ended 60 s after it was shared, which is before the 100 s at which the
// tests' clocks start.
inline ShareCompanionTerminal terminalOf(const ShareCompanionIntake& intake,
                                         ShareCompanionTerminal::Reason reason
                                         = ShareCompanionTerminal::Reason::completed,
                                         double at = sharedAt + 60)
{
    return {intake.id(), intake.digest(), reason, Date(at)};
}

// The case of the ShareCompanionTransportFailure `body` throws; fails the test when it throws none.
template <typename Body>
std::optional<ShareCompanionTransportFailure> shareFailureOf(Body body)
{
    return thrownError<ShareCompanionTransportFailure>(body);
}

// Wraps a bare case so that it can be compared directly with the optional that shareFailureOf
// returns.
inline ShareCompanionTransportFailure shareFailure(ShareCompanionTransportFailure::Case value)
{
    return ShareCompanionTransportFailure(value);
}

}  // namespace pellora::test
