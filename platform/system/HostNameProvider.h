#pragma once

#include <QString>
#include <optional>

namespace pellora {

// The name the user gave this computer, for showing to a paired phone.
class HostNameProvider {
public:
    virtual ~HostNameProvider() = default;
    // Absent when the system reports none.
    virtual std::optional<QString> displayName() const = 0;
};

}  // namespace pellora
