#pragma once

#include "PelloraKit/CompanionRecords/CompanionClaim.h"
#include "PelloraKit/CompanionRecords/CompanionInput.h"
#include "PelloraKit/CompanionRecords/CompanionJobState.h"
#include "platform/foundation/Date.h"

namespace pellora {

// One request to have a bookmark's article summarised on a Mac.
struct CompanionJob {
    static constexpr double lifetime = 604800;  // 7 days
    // Readers accept one second more than the creators' lifetime, for clocks that round.
    static constexpr double maximumStoredLifetime = 604801;

    QUuid requestID;
    QUuid bookmarkID;
    QString fingerprint;
    std::optional<CompanionInput> input;
    std::optional<QUuid> intakeID;
    std::optional<CompanionClaim> claim;
    CompanionJobState state = CompanionJobState::queued;
    Date createdAt;
    Date expiresAt;

    // A queued job for `input`, expiring 7 days after `createdAt`.
    static CompanionJob make(QUuid requestID, CompanionInput input, Date createdAt);

    // The rules every stored job record keeps; a record that breaks one is refused when read.
    bool isValidStoredRecord() const;

    JsonValue toJson() const;
    static CompanionJob fromJson(const JsonReader& in);

    friend bool operator==(const CompanionJob& a, const CompanionJob& b);
};

}  // namespace pellora
