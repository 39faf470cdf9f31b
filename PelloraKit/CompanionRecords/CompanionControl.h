#pragma once

#include "PelloraKit/CompanionRecords/CompanionPairingApproval.h"
#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "platform/foundation/Date.h"

#include <optional>

namespace pellora {

// The phone's companion settings: which Mac works, under which approval, and how.
struct CompanionControl {
    static constexpr qsizetype maximumLanguageLength = 16;

    std::optional<CompanionDeviceContext> deviceContext;
    std::optional<CompanionPairingApproval> pairingApproval;
    std::optional<QUuid> selectedMacID;
    qint64 ownerGeneration = 0;
    qint64 revision = 0;
    std::optional<Date> automaticSince;
    bool automaticEnabled = false;
    std::optional<QString> language;

    // Without device context, which its writer sets afterwards.
    static CompanionControl make(std::optional<QUuid> selectedMacID, qint64 ownerGeneration, qint64 revision,
                                 bool automaticEnabled, std::optional<Date> automaticSince,
                                 std::optional<QString> language,
                                 std::optional<CompanionPairingApproval> pairingApproval);

    // The selected Mac, but only while an approval of that very Mac for the current owner
    // generation backs the choice.
    std::optional<QUuid> activeMacID() const;

    bool isValidStoredRecord() const;

    JsonValue toJson() const;
    static CompanionControl fromJson(const JsonReader& in);

    friend bool operator==(const CompanionControl& a, const CompanionControl& b);
};

}  // namespace pellora
