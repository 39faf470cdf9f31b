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

    static constexpr qsizetype maximumDisplayNameLength = 80;

    // Not blank once trimmed, and at most 80 characters as stored.
    bool isValid() const;
    // The first 6 characters of the identifier's upper-case text.
    QString shortID() const;

    nlohmann::json toJson() const;
    static CompanionClientIdentity fromJson(const nlohmann::json& value, const QStringList& codingPath = {});

    friend bool operator==(const CompanionClientIdentity& a, const CompanionClientIdentity& b);
};

}  // namespace pellora
