/*
 * Keeps secrets in a map that, like the test switches and the lookup count, is only touched under
 * one mutex. Tests set the switches first; lookup and add then consult them before the map, while
 * remove ignores them.
 */
#include "platform/system/MemoryDeviceSecretStore.h"

namespace pellora {

QString MemoryDeviceSecretStore::key(const DeviceSecretItem& item)
{
    // The zero characters keep the fields apart: without them service "ab" with account "c" and
    // service "a" with account "bc" would share a key.
    return item.service + QChar(0) + item.account + QChar(0) + item.accessGroup;
}

DeviceSecretStore::Lookup MemoryDeviceSecretStore::lookup(const DeviceSecretItem& item) const
{
    const std::lock_guard guard(mutex_);
    ++lookups_;
    if (failLookups_)
        return {LookupStatus::failed, std::nullopt};
    const auto found = items_.constFind(key(item));
    if (found == items_.cend())
        return {LookupStatus::notFound, std::nullopt};
    return {LookupStatus::found, *found};
}

DeviceSecretStore::AddStatus MemoryDeviceSecretStore::add(const DeviceSecretItem& item, const QByteArray& data)
{
    const std::lock_guard guard(mutex_);
    if (failAdds_)
        return AddStatus::failed;
    // The exchange empties raceWinner_, so just one add loses. The winner stays in the map, and a
    // forced failure above leaves it pending.
    if (raceWinner_)
        items_.insert(key(item), *std::exchange(raceWinner_, std::nullopt));
    if (items_.contains(key(item)))
        return AddStatus::duplicate;
    items_.insert(key(item), data);
    return AddStatus::added;
}

bool MemoryDeviceSecretStore::remove(const DeviceSecretItem& item)
{
    const std::lock_guard guard(mutex_);
    return items_.remove(key(item)) > 0;
}

void MemoryDeviceSecretStore::setFailing(bool lookups, bool adds)
{
    const std::lock_guard guard(mutex_);
    failLookups_ = lookups;
    failAdds_ = adds;
}

void MemoryDeviceSecretStore::loseNextAddTo(QByteArray winner)
{
    const std::lock_guard guard(mutex_);
    raceWinner_ = std::move(winner);
}

int MemoryDeviceSecretStore::lookupCount() const
{
    const std::lock_guard guard(mutex_);
    return lookups_;
}

}  // namespace pellora
