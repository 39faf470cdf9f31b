#pragma once

#include "platform/system/PowerSource.h"

#include <QString>

namespace pellora {

// The kernel's power supplies (/sys/class/power_supply), read afresh on every query, entries in
// name order, the first that decides wins:
//   - a "Mains" or "USB" supply whose "online" is 1: mains (0: look further);
//   - a system battery ("scope" absent or not "Device"): "Discharging" is battery, any other
//     status mains;
//   - a supply whose attributes cannot be read: unknown.
// No directory, no supplies, or only device batteries (mice, headsets) count as mains: a desktop
// has none, and the power-only setting must not stop it.
class SysfsPowerSource final : public PowerSource {
public:
    explicit SysfsPowerSource(QString root = QStringLiteral("/sys/class/power_supply"));

    State state() const override;

private:
    QString root_;
};

}  // namespace pellora
