#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QStringList>
#include <QUuid>

namespace pellora {

// The lease a Mac holds on a job while it works on it.
struct CompanionClaim {
    QUuid requestID;
    QUuid attemptID;
    qint64 ownerGeneration = 0;

    nlohmann::json toJson() const;
    static CompanionClaim fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionClaim&, const CompanionClaim&) = default;
};

}  // namespace pellora
