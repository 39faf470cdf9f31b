/*
 * Declares the value that ties an intake to the request and bookmark it became, together with its
 * JSON form, its equality and the conversion of its origin to and from text.
 */
#pragma once

#include "PelloraShareCore/RawValue.h"

#include <nlohmann/json_fwd.hpp>

#include <QStringList>
#include <QUuid>

namespace pellora {

// The mark on a head that its share intake became the current request.
struct CompanionIntakeResolution {
    // The values serve as indexes into the name table behind toRaw, so a new origin must take the
    // same position in both.
    enum class Origin { safariCapture, urlFetch, sourceReady };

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

    nlohmann::json toJson() const;
    static CompanionIntakeResolution fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionIntakeResolution& a, const CompanionIntakeResolution& b);
};

QString toRaw(CompanionIntakeResolution::Origin value);
template <>
std::optional<CompanionIntakeResolution::Origin> fromRaw<CompanionIntakeResolution::Origin>(const QString& raw);

}  // namespace pellora
