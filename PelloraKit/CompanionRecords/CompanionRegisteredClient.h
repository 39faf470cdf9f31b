#pragma once

#include "PelloraKit/CompanionRecords/CompanionControl.h"

namespace pellora {

// A phone registered in the Mac's companion zone, with its current control record.
struct CompanionRegisteredClient {
    QUuid id;
    CompanionControl control;

    // The control's device-context client; absent without a device context.
    std::optional<CompanionClientIdentity> identity() const
    {
        if (!control.deviceContext)
            return std::nullopt;
        return control.deviceContext->client;
    }

    friend bool operator==(const CompanionRegisteredClient&, const CompanionRegisteredClient&) = default;
};

}  // namespace pellora
