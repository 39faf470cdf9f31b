#pragma once

#include "platform/cloud/CloudZoneID.h"

namespace pellora {

// A record's identity: its name within a zone. Names are opaque keys (they may contain "/").
struct CloudRecordID {
    QString recordName;
    CloudZoneID zoneID = CloudZoneID::defaultZone();

    friend bool operator==(const CloudRecordID&, const CloudRecordID&) = default;
    friend bool operator<(const CloudRecordID& a, const CloudRecordID& b)
    {
        if (!(a.zoneID == b.zoneID))
            return a.zoneID < b.zoneID;
        return a.recordName < b.recordName;
    }
};

}  // namespace pellora
