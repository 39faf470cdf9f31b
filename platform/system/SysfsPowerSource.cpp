/*
 * Walks the power supplies in name order and returns at the first one that settles the question,
 * reading their files through SysfsAttribute. Supplies that settle nothing are passed over: with
 * AC offline and BAT0 discharging, AC is skipped and BAT0 answers battery.
 */
#include "platform/system/SysfsPowerSource.h"

#include "platform/system/SysfsAttribute.h"

#include <QDir>

namespace pellora {

SysfsPowerSource::SysfsPowerSource(QString root) : root_(std::move(root)) {}

PowerSource::State SysfsPowerSource::state() const
{
    const QDir directory(root_);
    if (!directory.exists())
        return State::mains;
    const QStringList entries = directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        const QString base = directory.filePath(entry) + QLatin1Char('/');
        const auto type = SysfsAttribute::read(base + QStringLiteral("type"));
        if (!type)
            return State::unknown;
        if (*type == QLatin1String("Mains") || *type == QLatin1String("USB")) {
            const auto online = SysfsAttribute::readInteger(base + QStringLiteral("online"));
            // Not being able to tell ends the search, even if a later supply would have said
            // mains.
            if (!online)
                return State::unknown;
            if (*online == 1)
                return State::mains;
            continue;
        }
        if (*type == QLatin1String("Battery")) {
            // Only system batteries have no scope or scope "System"; peripherals say "Device".
            if (SysfsAttribute::read(base + QStringLiteral("scope")) == QStringLiteral("Device"))
                continue;
            // Also reached when scope is missing, since an empty optional does not equal "Device".
            const auto status = SysfsAttribute::read(base + QStringLiteral("status"));
            if (!status)
                return State::unknown;
            return *status == QLatin1String("Discharging") ? State::battery : State::mains;
        }
    }
    return State::mains;
}

}  // namespace pellora
