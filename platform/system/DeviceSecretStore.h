#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pellora {

// Names one device-bound secret, as a keychain generic-password item is named.
struct DeviceSecretItem {
    QString service;
    QString account;
    QString accessGroup;
};

// A store of small secrets that belong to this device: never synchronised, and not found on
// another machine even when the files are copied there. Safe to call from any thread and process.
class DeviceSecretStore {
public:
    enum class LookupStatus { found, notFound, failed };
    enum class AddStatus { added, duplicate, failed };

    struct Lookup {
        LookupStatus status = LookupStatus::failed;
        std::optional<QByteArray> data;  // present when found
    };

    virtual ~DeviceSecretStore() = default;

    virtual Lookup lookup(const DeviceSecretItem& item) const = 0;
    // Adds the item only when it does not exist yet: duplicate when another caller was first.
    virtual AddStatus add(const DeviceSecretItem& item, const QByteArray& data) = 0;
    // Removes the item; true when it existed.
    virtual bool remove(const DeviceSecretItem& item) = 0;
};

}  // namespace pellora
