/*
 * Declares a plain value with no optional fields, together with the name table for its origin. A
 * default-made one has origin sourceReady and policy version 0.
 */
#pragma once

#include "platform/foundation/RawValue.h"

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>

namespace pellora {

// The mark on a head that its share intake became the current request.
struct CompanionIntakeResolution {
    enum class Origin { safariCapture, urlFetch, sourceReady };
    // The table pairs each enumerator with its name explicitly, and the unnamed argument serves
    // only to choose the overload.
    friend constexpr std::array<RawName<Origin>, 3> rawNames(Origin)
    {
        return {{{Origin::safariCapture, "safariCapture"},
                 {Origin::urlFetch, "urlFetch"},
                 {Origin::sourceReady, "sourceReady"}}};
    }

    // Keep this order in step with the braced list in fromJson.
    QUuid intakeID;
    QUuid requestID;
    QUuid bookmarkID;
    QString accountScope;
    QString payloadDigest;
    QString urlIdentity;
    QString fingerprint;
    qint64 policyVersion = 0;
    QString profile;
    Origin origin = Origin::sourceReady;

    JsonValue toJson() const;
    static CompanionIntakeResolution fromJson(const JsonReader& in);

    friend bool operator==(const CompanionIntakeResolution& a, const CompanionIntakeResolution& b);
};

}  // namespace pellora
