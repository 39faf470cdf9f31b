#pragma once

#include "PelloraKit/CompanionRecords/CompanionInput.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"

#include <QUuid>

namespace pellora {

// An article input prepared for one bookmark that still has to be submitted as a job.
struct CompanionSourceHandoffEntry {
    static constexpr double lifetime = 604800;  // 7 days

    QUuid id;
    CompanionInput input;
    QString urlIdentity;
    Date bookmarkCreatedAt;
    QString profile;
    Date automaticSince;
    Date createdAt;
    std::optional<QUuid> expectedRequestID;

    Date expiresAt() const { return createdAt.addingSeconds(lifetime); }

    JsonValue toJson() const;
    static CompanionSourceHandoffEntry fromJson(const JsonReader& in);

    friend bool operator==(const CompanionSourceHandoffEntry&, const CompanionSourceHandoffEntry&) = default;
};

}  // namespace pellora
