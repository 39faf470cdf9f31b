/*
 * Compares each zone's temperature with its trip points and keeps the gravest state reached in any
 * of them. Both numbers come from the same zone directory in the same unit, so they are compared
 * as read. Anything unreadable is left out of the result rather than reported.
 */
#include "platform/system/SysfsThermalStateSource.h"

#include "platform/system/SysfsAttribute.h"

#include <QDir>
#include <algorithm>

namespace pellora {

namespace {

// Kernels allow at most a few dozen trips per zone; the cap only bounds a strange tree.
constexpr int maximumTripPoints = 64;

std::optional<ThermalState> stateOfTrip(const QString& type)
{
    if (type == QLatin1String("critical"))
        return ThermalState::critical;
    if (type == QLatin1String("hot"))
        return ThermalState::serious;
    if (type == QLatin1String("passive"))
        return ThermalState::fair;
    return std::nullopt;
}

}  // namespace

SysfsThermalStateSource::SysfsThermalStateSource(QString root) : root_(std::move(root)) {}

ThermalState SysfsThermalStateSource::thermalState() const
{
    ThermalState worst = ThermalState::nominal;
    const QDir directory(root_);
    const QStringList zones
        = directory.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& zone : zones) {
        const QString base = directory.filePath(zone) + QLatin1Char('/');
        const auto temperature = SysfsAttribute::readInteger(base + QStringLiteral("temp"));
        if (!temperature)
            continue;
        for (int trip = 0; trip < maximumTripPoints; ++trip) {
            const QString prefix = base + QStringLiteral("trip_point_%1_").arg(trip);
            const auto type = SysfsAttribute::read(prefix + QStringLiteral("type"));
            // The first number without a readable type ends this zone; higher numbers are not
            // tried.
            if (!type)
                break;
            const auto tripTemperature = SysfsAttribute::readInteger(prefix + QStringLiteral("temp"));
            // With temp at 96000, a passive trip at 95000 counts and a critical one at 105000 does
            // not, so the zone gives fair.
            if (!tripTemperature || *tripTemperature <= 0 || *temperature < *tripTemperature)
                continue;
            // std::max relies on ThermalState listing its steps from mildest to gravest.
            if (const auto state = stateOfTrip(*type))
                worst = std::max(worst, *state);
        }
    }
    return worst;
}

}  // namespace pellora
