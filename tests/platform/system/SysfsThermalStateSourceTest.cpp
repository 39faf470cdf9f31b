/*
 * Builds imitation thermal sysfs trees in a scratch directory and checks which state the source
 * derives from them. Each parameterised case lists zones with a temperature and trip points,
 * write() turns them into thermal_zoneN directories, and the test body then points a source at the
 * result. The expected state is the worst one reached by any readable zone, with nominal as the
 * answer when nothing can be read. A separate test covers a path that doesn't exist at all.
 */
#include "platform/system/SysfsThermalStateSource.h"

#include "platform/foundation/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Temperatures are in millidegrees Celsius, as in the kernel's thermal sysfs files, so 80000 means
// 80 °C.
struct Trip {
    const char* type;
    qint64 temperature;
};
struct Zone {
    std::optional<qint64> temperature;  // absent: no readable "temp"
    std::vector<Trip> trips;
};
struct Case {
    const char* name;
    std::vector<Zone> zones;
    ThermalState expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class SysfsThermalStateSourceTest : public ::testing::TestWithParam<Case> {
protected:
    test::ScratchDirectory scratch;

    void write(const std::vector<Zone>& zones)
    {
        for (std::size_t index = 0; index < zones.size(); ++index) {
            const QString zone = scratch.file(QStringLiteral("thermal_zone%1").arg(index));
            FileSystem::createDirectories(zone, FileSystem::DirectoryPermissions::Default);
            // A zone without a temperature still gets its directory and trip files, so the source
            // meets a zone it can't read rather than no zone.
            if (zones[index].temperature)
                FileSystem::writeAtomically(zone + QStringLiteral("/temp"),
                                            QByteArray::number(*zones[index].temperature) + '\n');
            for (std::size_t trip = 0; trip < zones[index].trips.size(); ++trip) {
                const QString prefix = zone + QStringLiteral("/trip_point_%1_").arg(trip);
                FileSystem::writeAtomically(prefix + QStringLiteral("type"),
                                            QByteArray(zones[index].trips[trip].type) + '\n');
                FileSystem::writeAtomically(prefix + QStringLiteral("temp"),
                                            QByteArray::number(zones[index].trips[trip].temperature) + '\n');
            }
        }
        // Cooling devices sit beside the zones and are not zones.
        FileSystem::createDirectories(scratch.file(QStringLiteral("cooling_device0")),
                                      FileSystem::DirectoryPermissions::Default);
    }
};

const std::vector<Trip> laptopTrips{{"active", 50000}, {"passive", 80000}, {"hot", 95000}, {"critical", 105000}};

// PassiveReached and CriticalReached sit exactly on their trips, so reaching a trip means at or
// above it. In TripAtZeroIgnored, 30000 exceeds both 0 and -273000, yet nominal is expected, so
// such trips must not count.
INSTANTIATE_TEST_SUITE_P(
    Zones, SysfsThermalStateSourceTest,
    ::testing::Values(
        Case{"NoZones", {}, ThermalState::nominal},
        Case{"BelowEveryTrip", {{45000, laptopTrips}}, ThermalState::nominal},
        Case{"ActiveTripOnlyRunsFans", {{60000, laptopTrips}}, ThermalState::nominal},
        Case{"PassiveReached", {{80000, laptopTrips}}, ThermalState::fair},
        Case{"HotReached", {{96000, laptopTrips}}, ThermalState::serious},
        Case{"CriticalReached", {{105000, laptopTrips}}, ThermalState::critical},
        Case{"TripAtZeroIgnored", {{30000, {{"critical", 0}, {"hot", -273000}}}}, ThermalState::nominal},
        Case{"WorstZoneWins", {{96000, laptopTrips}, {81000, laptopTrips}}, ThermalState::serious},
        Case{"UnreadableZoneSkipped", {{std::nullopt, laptopTrips}, {81000, laptopTrips}}, ThermalState::fair},
        Case{"NothingReadable", {{std::nullopt, laptopTrips}}, ThermalState::nominal}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_P(SysfsThermalStateSourceTest, WorstReachedTripOfAnyZone)
{
    write(GetParam().zones);
    const SysfsThermalStateSource source(scratch.path());
    EXPECT_EQ(source.thermalState(), GetParam().expected);
    // Serious and critical count as pressure, nominal and fair don't. The comparison needs the
    // enumerators to be declared in order of severity.
    EXPECT_EQ(source.isUnderPressure(), GetParam().expected >= ThermalState::serious);
}

TEST(SysfsThermalStateSourceMissingTest, NoDirectoryIsNominal)
{
    // The "absent" path is never created, unlike in NoZones, where the directory exists and holds
    // just a cooling device.
    test::ScratchDirectory scratch;
    EXPECT_EQ(SysfsThermalStateSource(scratch.file(QStringLiteral("absent"))).thermalState(), ThermalState::nominal);
}

}  // namespace
}  // namespace pellora
