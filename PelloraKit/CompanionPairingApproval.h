#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QStringList>
#include <QUuid>

namespace pellora {

// The phone's approval of one Mac for one owner generation of its control record.
struct CompanionPairingApproval {
    QUuid macID;
    qint64 ownerGeneration = 0;
    QUuid operationID;

    nlohmann::json toJson() const;
    static CompanionPairingApproval fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionPairingApproval&, const CompanionPairingApproval&) = default;
};

}  // namespace pellora
