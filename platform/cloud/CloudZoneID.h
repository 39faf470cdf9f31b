#pragma once

#include <QString>

namespace pellora {

// A record zone of the private database: its name and its owner.
struct CloudZoneID {
    QString zoneName;
    QString ownerName = defaultOwnerName();

    // Stands for the signed-in user wherever an owner name is asked for.
    static QString defaultOwnerName() { return QStringLiteral("__defaultOwner__"); }
    // The zone every database has and nobody creates.
    static CloudZoneID defaultZone() { return {QStringLiteral("_defaultZone"), defaultOwnerName()}; }

    friend bool operator==(const CloudZoneID&, const CloudZoneID&) = default;
    friend bool operator<(const CloudZoneID& a, const CloudZoneID& b)
    {
        if (a.ownerName != b.ownerName)
            return a.ownerName < b.ownerName;
        return a.zoneName < b.zoneName;
    }
};

}  // namespace pellora
