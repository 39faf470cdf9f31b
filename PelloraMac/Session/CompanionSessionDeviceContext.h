#pragma once

#include "PelloraKit/CompanionRecords/CompanionInput.h"
#include "PelloraMac/Session/CompanionSessionState.h"
#include "PelloraShareCore/Identity/CompanionDeviceContext.h"

#include <optional>

namespace pellora {

// The device context a session stamps on the inputs it submits, read from its state: the
// provider's context, checked against the client identity, and the cached control's addressing.
class CompanionSessionDeviceContext {
public:
    // `stamps`: false for a session with a connection factory and for a preview, which stamp none.
    CompanionSessionDeviceContext(const CompanionSessionState& state, bool stamps) : state_(state), stamps_(stamps) {}

    // None when the session stamps none; else the provider's, refused
    // (CompanionTransportFailure(invalidRecord)) when there is no provider, the context is invalid
    // or names another client than `clientIdentity`.
    std::optional<CompanionDeviceContext> current() const;
    // The input with the current context, the cached control's active Mac and owner generation
    // (all three replaced); unchanged when there is no context.
    CompanionInput addressed(CompanionInput input) const;

private:
    const CompanionSessionState& state_;
    bool stamps_;
};

}  // namespace pellora
