#pragma once

#include "platform/foundation/RawName.h"

#include <array>

namespace pellora {

// Whether this program starts when the user logs in.
class LoginItem {
public:
    enum class Status {
        notRegistered,
        enabled,
        // The system waits for the user to allow the item (never on this platform's autostart).
        requiresApproval,
        notFound,
    };

    virtual ~LoginItem() = default;

    virtual Status status() const = 0;
    // Starts the program at login from now on; throws when the system refuses.
    virtual void registerItem() = 0;
    // No longer starts it; an item that is not registered is no failure. Throws when the system
    // refuses.
    virtual void unregisterItem() = 0;
};

constexpr std::array<RawName<LoginItem::Status>, 4> rawNames(LoginItem::Status)
{
    return {{{LoginItem::Status::notRegistered, "notRegistered"},
             {LoginItem::Status::enabled, "enabled"},
             {LoginItem::Status::requiresApproval, "requiresApproval"},
             {LoginItem::Status::notFound, "notFound"}}};
}

}  // namespace pellora
