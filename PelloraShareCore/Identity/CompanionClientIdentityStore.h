#pragma once

#include "PelloraShareCore/Identity/CompanionClientIdentity.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace pellora {

class DeviceSecretStore;

// Gives this device one stable companion identity, kept in "identity.json" beside ".lock" and
// bound to the device by an anchor: the stored identity is used only while the anchor stored with
// it equals this device's anchor. Every read-modify-write runs under the directory's
// SharedFileLock; the store is a value and may be used from any thread and process.
class CompanionClientIdentityStore {
public:
    using AnchorSource = std::function<QByteArray()>;

    // "identity.json": the identity and the anchor current when it was written.
    struct Stored {
        CompanionClientIdentity identity;
        QByteArray anchor;

        // Compact JSON, keys in declaration order, "/" escaped; the anchor as standard Base64.
        QByteArray encoded() const;
        // Throws the decoding error (DecodingError or CompanionDecodingError).
        static Stored decode(const QByteArray& bytes);
    };

    static constexpr qsizetype maximumFileBytes = 4096;  // a file this size or larger is refused

    // Without a directory: the app-group container's "CompanionDevice" (appGroupUnavailable when
    // there is none) and the device anchor. The directory is created (FileSystemError passes on).
    explicit CompanionClientIdentityStore(std::optional<QString> directory = std::nullopt);
    CompanionClientIdentityStore(QString directory, AnchorSource anchor);

    const QString& directory() const { return directory_; }

    // An "identity.json" that exists but cannot be read (a directory, a link) is storageUnavailable.
    CompanionClientIdentity loadOrCreate(const QString& defaultDisplayName) const;
    CompanionClientIdentity updateDisplayName(const QString& newName, const QString& defaultDisplayName) const;

    // Reads or creates this device's anchor: a random UUID's upper-case text in the device secret
    // store, under the access group of the build switches. storageUnavailable when the access
    // group is unusable (nothing is looked up then) or the secret store fails.
    static QByteArray keychainAnchor();
    static QByteArray keychainAnchor(DeviceSecretStore& secrets, const QVariantMap& switches);

private:
    QString identityFilePath() const;
    Stored readStored() const;
    void writeStored(const Stored& stored) const;

    QString directory_;
    AnchorSource anchor_;
};

}  // namespace pellora
