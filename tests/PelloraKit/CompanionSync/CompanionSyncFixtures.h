#pragma once

#include "PelloraKit/CompanionRecords/CompanionFixtures.h"
#include "PelloraKit/CompanionRecords/CompanionRecord.h"
#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFixtures.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/ThrownError.h"

#include <gtest/gtest.h>

namespace pellora::test {

inline const QUuid phoneD = uuid("D0D0D0D0-0000-4000-8000-0000000000D0");
inline const QUuid phoneE = uuid("E0E0E0E0-0000-4000-8000-0000000000E0");
inline const QUuid requestR = uuid("7A7A7A7A-0000-4000-8000-00000000007A");
inline const QUuid bookmarkR = uuid("8B8B8B8B-0000-4000-8000-00000000008B");

inline QString jobKey(const QUuid& request)
{
    return QStringLiteral("job-") + Uuid::text(request);
}
inline QString headKey(const QUuid& bookmark)
{
    return QStringLiteral("head-") + Uuid::text(bookmark);
}
inline QString resultKey(const QUuid& request)
{
    return QStringLiteral("result-") + Uuid::text(request);
}
inline QString statusKey(const QUuid& mac)
{
    return QStringLiteral("status-") + Uuid::text(mac);
}
inline const QString controlKey = QStringLiteral("control");

inline QString keyOf(const CompanionRecord& record)
{
    return record.recordKey();
}

inline CompanionDeviceContext deviceContextFor(const QUuid& phone)
{
    return CompanionDeviceContext{{phone, QStringLiteral("Phone")},
                                  QStringLiteral("ja"),
                                  {{uuid("6A6A6A6A-0000-4000-8000-00000000006A"), QStringLiteral("News")}}};
}

// The control of `phone` selecting `mac` under an approval for owner generation 3.
inline CompanionControl phoneControl(const QUuid& phone, const QUuid& mac = macA)
{
    CompanionControl control = controlSelecting(mac, 3);
    control.deviceContext = deviceContextFor(phone);
    return control;
}

// The control of phone D selecting macA under owner generation 3, at revision 5, with automatic
// intake on since `since`: it admits phone D's intakes for macA shared from then on.
inline CompanionControl intakeAdmittingControl(Date since)
{
    CompanionControl control = phoneControl(phoneD);
    control.automaticEnabled = true;
    control.automaticSince = since;
    control.revision = 5;
    return control;
}

// A queued job of `request` made by `phone` (none: a phone without device context) for macA under
// owner generation 3.
inline CompanionJob jobOf(std::optional<QUuid> phone, const QUuid& request = requestA,
                          const QUuid& bookmark = bookmarkA)
{
    CompanionJob job = CompanionJob::make(request,
                                          CompanionInput::make(bookmark, fingerprintA, QStringLiteral("Title"),
                                                               QStringLiteral("Article text"),
                                                               QStringLiteral("standardArticle"), QStringLiteral("ja")),
                                          createdA);
    if (phone)
        job.input->deviceContext = deviceContextFor(*phone);
    job.input->targetMacID = macA;
    job.input->ownerGeneration = 3;
    return job;
}

// A result as the Mac stores it for `phone`'s request.
inline CompanionResult resultOf(const QUuid& phone, const QUuid& request = requestA)
{
    CompanionResult result = validResult();
    result.requestID = request;
    result.clientDeviceID = phone;
    result.macID = macA;
    result.ownerGeneration = 3;
    return result;
}

inline CompanionStatus statusOf(const QUuid& mac = macA)
{
    CompanionStatus status = CompanionStatus::make(mac, createdA, QStringLiteral("ready"));
    status.displayName = QStringLiteral("Mac");
    return status;
}

// The kind of the CompanionTransportFailure `body` throws; fails the test when it throws none.
template <typename Body>
std::optional<CompanionTransportFailure> transportFailureOf(Body body)
{
    return thrownError<CompanionTransportFailure>(body);
}

inline CompanionTransportFailure failureOf(CompanionTransportFailure::Case kind)
{
    return CompanionTransportFailure(kind);
}

template <typename Body>
std::optional<CompanionTransitionFailure::Case> transitionFailureOf(Body body)
{
    return thrownError<CompanionTransitionFailure>(body, &CompanionTransitionFailure::errorCase);
}

}  // namespace pellora::test
