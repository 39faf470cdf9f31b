#pragma once

#include "platform/system/ThermalStateSource.h"

#include <QString>

namespace pellora {

// The kernel's thermal zones (/sys/class/thermal/thermal_zone*), read afresh on every query. In each
// zone every trip point whose temperature the zone's "temp" has reached counts: a "critical" trip
// gives critical, "hot" serious and "passive" fair ("active" trips only run fans). Trips at or
// below 0 are placeholders and ignored. The worst zone wins; with nothing readable the state is
// nominal.
class SysfsThermalStateSource final : public ThermalStateSource {
public:
    explicit SysfsThermalStateSource(QString root = QStringLiteral("/sys/class/thermal"));

    ThermalState thermalState() const override;

private:
    QString root_;
};

}  // namespace pellora
