/*
 * Checks the provider's device context against the session's client identity, then copies it and
 * the cached control's addressing onto an input; nothing is stored here, so each call reads the
 * state afresh.
 */
#include "PelloraMac/Session/CompanionSessionDeviceContext.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

std::optional<CompanionDeviceContext> CompanionSessionDeviceContext::current() const
{
    requireMainThread("CompanionSession::currentDeviceContext");
    // Tested before the provider, so a session that stamps nothing never fails for lacking one.
    if (!stamps_)
        return std::nullopt;
    if (!state_.deviceContextProvider())
        throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
    CompanionDeviceContext context = state_.deviceContextProvider()();
    const std::optional<CompanionClientIdentity>& client = state_.clientIdentity();
    // A missing client identity is refused too, and is tested before `client->id` is read.
    if (!context.isValid() || !client || context.client.id != client->id)
        throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
    return context;
}

CompanionInput CompanionSessionDeviceContext::addressed(CompanionInput input) const
{
    std::optional<CompanionDeviceContext> context = current();
    if (!context)
        return input;
    const std::optional<CompanionControl>& control = state_.cache().control;
    input.deviceContext = std::move(context);
    // Without a cached control both fields become empty, even if the input came with values; an
    // owner generation of 4 is stamped as 4, and no control gives nullopt, not 0.
    input.targetMacID = control ? control->activeMacID() : std::nullopt;
    input.ownerGeneration = control ? std::optional<qint64>(control->ownerGeneration) : std::nullopt;
    return input;
}

}  // namespace pellora
