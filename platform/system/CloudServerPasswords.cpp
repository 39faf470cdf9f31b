/*
 * Turns a server address into the name of a stored secret and reads, replaces or removes the
 * password under that name. The name is built in item() alone, so storing, reading and removing
 * reach the same entry for an address. The object keeps no password itself, just a shared handle
 * to the store.
 */
#include "platform/system/CloudServerPasswords.h"

#include "platform/system/FileDeviceSecretStore.h"

namespace pellora {

CloudServerPasswords::CloudServerPasswords(std::shared_ptr<DeviceSecretStore> secrets) : secrets_(std::move(secrets)) {}

CloudServerPasswords CloudServerPasswords::standard(const StandardPaths& paths)
{
    return CloudServerPasswords(std::make_shared<FileDeviceSecretStore>(FileDeviceSecretStore::standard(paths)));
}

DeviceSecretItem CloudServerPasswords::item(const CloudServerAddress& address)
{
    return {CloudServerAddress::secretService(), address.secretAccountName(), {}};
}

std::optional<QByteArray> CloudServerPasswords::password(const CloudServerAddress& address) const
{
    DeviceSecretStore::Lookup found = secrets_->lookup(item(address));
    if (found.status != DeviceSecretStore::LookupStatus::found)
        return std::nullopt;
    return std::move(found.data);
}

bool CloudServerPasswords::store(const CloudServerAddress& address, const QByteArray& password)
{
    const DeviceSecretItem named = item(address);
    // The store only adds: a second attempt covers a writer that added the item between the two.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Removed first because add() answers duplicate for an item that exists; the old password
        // is not put back when adding then fails.
        secrets_->remove(named);
        switch (secrets_->add(named, password)) {
        case DeviceSecretStore::AddStatus::added: return true;
        case DeviceSecretStore::AddStatus::duplicate: continue;
        case DeviceSecretStore::AddStatus::failed: return false;
        }
    }
    return false;
}

bool CloudServerPasswords::remove(const CloudServerAddress& address)
{
    return secrets_->remove(item(address));
}

CloudServerPasswordSource CloudServerPasswords::source() const
{
    // The store is captured by value, so the source stays usable after this object is gone, and
    // each call looks the password up anew.
    return [secrets = secrets_](const CloudServerAddress& address) {
        return CloudServerPasswords(secrets).password(address);
    };
}

}  // namespace pellora
