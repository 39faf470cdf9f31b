#pragma once

#include "platform/system/DeviceSecretStore.h"

#include "platform/foundation/StandardPaths.h"

namespace pellora {

// Device secrets as files: <directory>/<name>.secret, mode 0600 in a 0700 directory, where name is
// the SHA-256 hex of the machine id and the item's three names. A file copied to another machine
// is therefore simply not found there. An item is added by writing a private temporary file
// (O_EXCL) and moving it into place without replacing, so a reader never sees a partial secret
// and a caller that lost the race gets duplicate. A secret file that is not a regular file of
// this user, owner-only, is a failure, never data.
class FileDeviceSecretStore final : public DeviceSecretStore {
public:
    // The default machine id file.
    static constexpr const char* defaultMachineIdPath = "/etc/machine-id";

    FileDeviceSecretStore(QString directory, QString machineIdPath = QString::fromLatin1(defaultMachineIdPath));
    // <$XDG_STATE_HOME or ~/.local/state>/pellora/device-secrets, bound to /etc/machine-id.
    static FileDeviceSecretStore standard();
    // The same below these paths' state directory.
    static FileDeviceSecretStore standard(const StandardPaths& paths);

    Lookup lookup(const DeviceSecretItem& item) const override;
    AddStatus add(const DeviceSecretItem& item, const QByteArray& data) override;
    bool remove(const DeviceSecretItem& item) override;

    const QString& directory() const { return directory_; }
    // The file of an item; absent when the machine id cannot be read.
    std::optional<QString> filePath(const DeviceSecretItem& item) const;

    // Largest secret read back.
    static constexpr qsizetype maximumSecretBytes = 4096;

private:
    QString directory_;
    QString machineIdPath_;
};

}  // namespace pellora
