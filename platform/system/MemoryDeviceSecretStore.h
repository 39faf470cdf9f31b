#pragma once

#include "platform/system/DeviceSecretStore.h"

#include <QMap>
#include <mutex>

namespace pellora {

// A device secret store in memory, for tests: answers can be forced to fail, and one add can be
// made to lose a race (another caller's secret lands first).
class MemoryDeviceSecretStore final : public DeviceSecretStore {
public:
    Lookup lookup(const DeviceSecretItem& item) const override;
    AddStatus add(const DeviceSecretItem& item, const QByteArray& data) override;
    bool remove(const DeviceSecretItem& item) override;

    void setFailing(bool lookups, bool adds);
    // The next add finds `winner` stored by someone else and reports duplicate.
    void loseNextAddTo(QByteArray winner);
    int lookupCount() const;

private:
    static QString key(const DeviceSecretItem& item);

    mutable std::mutex mutex_;
    QMap<QString, QByteArray> items_;
    bool failLookups_ = false;
    bool failAdds_ = false;
    std::optional<QByteArray> raceWinner_;
    mutable int lookups_ = 0;
};

}  // namespace pellora
