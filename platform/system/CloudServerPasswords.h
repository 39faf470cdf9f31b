#pragma once

#include "platform/cloud/CloudServerCredentials.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/system/DeviceSecretStore.h"

#include <memory>

namespace pellora {

// The passwords of cloud server accounts, kept in a device secret store: one item per address,
// service CloudServerAddress::secretService(), account secretAccountName(), no access group. The
// CA file and the TLS mode are not part of the item, so a sign-in that only changes them keeps
// its password. Safe to call from any thread, as the store is.
class CloudServerPasswords {
public:
    explicit CloudServerPasswords(std::shared_ptr<DeviceSecretStore> secrets);
    // In the device's file-backed store below these paths (FileDeviceSecretStore::standard).
    static CloudServerPasswords standard(const StandardPaths& paths);

    static DeviceSecretItem item(const CloudServerAddress& address);

    // Absent when none is stored or the store cannot be read.
    std::optional<QByteArray> password(const CloudServerAddress& address) const;
    // Replaces the stored password; false when the store failed (then none is stored).
    bool store(const CloudServerAddress& address, const QByteArray& password);
    // True when one was stored.
    bool remove(const CloudServerAddress& address);

    // password() as the container's source; holds the store.
    CloudServerPasswordSource source() const;

private:
    std::shared_ptr<DeviceSecretStore> secrets_;
};

}  // namespace pellora
