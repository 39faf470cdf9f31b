#pragma once

#include "PelloraKit/CompanionRecords/CompanionPairingChallenge.h"

#include <array>

namespace pellora {

// A Mac's heartbeat record: alive since when, doing what, and while pairing, its name and challenge.
struct CompanionStatus {
    static constexpr qsizetype maximumDisplayNameLength = 80;
    static constexpr qsizetype maximumStateLength = 64;
    // The state strings the worker reports, in the order the status display lists them.
    static constexpr std::array<const char*, 8> knownStates{"ready",     "running", "paused",  "needsModel",
                                                            "preparing", "power",   "cooling", "retrying"};

    std::optional<QString> displayName;
    std::optional<CompanionPairingChallenge> pairingChallenge;
    QUuid macID;
    Date lastResponseAt;
    QString stateRaw;

    // Without display name and challenge, as the heartbeat publishes it.
    static CompanionStatus make(QUuid macID, Date lastResponseAt, QString stateRaw);

    bool isValidStoredRecord() const;
    // "companion.macState." and the state, "unknown" for an unrecognised one, or "stale" when the
    // heartbeat is 300 s old or more than 60 s ahead of `now`.
    QString stateDisplayKey(Date now) const;

    JsonValue toJson() const;
    static CompanionStatus fromJson(const JsonReader& in);

    friend bool operator==(const CompanionStatus& a, const CompanionStatus& b);
};

}  // namespace pellora
