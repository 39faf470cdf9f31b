#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QStringList>
#include <QUuid>

namespace pellora {

// One companion device: its identifier and the name it shows.
struct CompanionClientIdentity {
    QUuid id;
    QString displayName;

    nlohmann::json toJson() const;
    static CompanionClientIdentity fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionClientIdentity& a, const CompanionClientIdentity& b);
};

}  // namespace pellora
