#pragma once

#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// The state of companion sending for one shared companion store ("settings.json").
struct ShareCompanionSettings {
    std::optional<CompanionDeviceContext> deviceContext;
    std::optional<qint64> ownerGeneration;
    std::optional<QString> accountScope;
    bool automaticEnabled = false;
    std::optional<Date> automaticSince;
    std::optional<qint64> controlRevision;
    std::optional<QUuid> selectedMacID;
    std::optional<bool> pairingApproved;
    bool selectedMacSupportsIntake = false;

    // Whether an item of `scope` made at `date` may go out automatically. Pure.
    bool allowsAutomaticIntake(const QString& scope, Date date) const;

    // Optionals written only when present; the two booleans always. Reading requires the two
    // booleans; other keys may be missing or null.
    JsonValue toJson() const;
    static ShareCompanionSettings fromJson(const JsonReader& in);

    friend bool operator==(const ShareCompanionSettings& a, const ShareCompanionSettings& b);
};

}  // namespace pellora
