#pragma once

#include "platform/system/HostNameProvider.h"

namespace pellora {

// PRETTY_HOSTNAME of machine-info ("/etc/machine-info"), else the kernel's host name; absent when
// both are empty. Read again on every call.
class MachineInfoHostNameProvider final : public HostNameProvider {
public:
    MachineInfoHostNameProvider();
    // Another machine-info file, for tests.
    explicit MachineInfoHostNameProvider(QString machineInfoPath);

    std::optional<QString> displayName() const override;

    // gethostname's answer, empty when it fails.
    static QString kernelHostName();

private:
    QString machineInfoPath_;
};

}  // namespace pellora
