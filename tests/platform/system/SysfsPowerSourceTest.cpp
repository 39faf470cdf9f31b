/*
 * Checks how the power state is worked out from a directory tree laid out like sysfs, with one
 * folder per supply and one file per attribute. A parameterised test writes each tree into a
 * scratch directory and compares the resulting state. Supplies are gone through until one decides;
 * if none does, the machine counts as running on mains. Two further tests cover a missing
 * directory and a change between queries.
 */
#include "platform/system/SysfsPowerSource.h"

#include "platform/foundation/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <map>

namespace pellora {
namespace {

using State = PowerSource::State;
using Supply = std::map<QString, QByteArray>;  // attribute → content

struct Case {
    const char* name;
    std::vector<std::pair<QString, Supply>> supplies;  // entry name → attributes
    State expected;
};

// Found by GoogleTest through the argument's namespace, so a failing case is printed by name and
// not as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class SysfsPowerSourceTest : public ::testing::TestWithParam<Case> {
protected:
    test::ScratchDirectory scratch;
    QString root = scratch.file(QStringLiteral("power_supply"));

    void write(const std::vector<std::pair<QString, Supply>>& supplies)
    {
        // Runs even for an empty list, so "NoSupplies" tests an empty directory, while the missing
        // one has its own test below.
        FileSystem::createDirectories(root, FileSystem::DirectoryPermissions::Default);
        for (const auto& [entry, attributes] : supplies) {
            const QString directory = root + QLatin1Char('/') + entry;
            FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::Default);
            // An attribute left out of the map gets no file, which is how the cases below make a
            // value unreadable.
            for (const auto& [attribute, content] : attributes)
                FileSystem::writeAtomically(directory + QLatin1Char('/') + attribute, content);
        }
    }
};

// Values end in a newline here, but some cases below leave it out; both forms must be read alike.
const Supply mainsOnline{{"type", "Mains\n"}, {"online", "1\n"}};
const Supply mainsOffline{{"type", "Mains\n"}, {"online", "0\n"}};
const Supply discharging{{"type", "Battery\n"}, {"status", "Discharging\n"}, {"scope", "System\n"}};
const Supply charging{{"type", "Battery\n"}, {"status", "Charging\n"}};
// The scope "Device" marks the battery of a peripheral, which says nothing about what the machine
// itself runs on.
const Supply mouse{{"type", "Battery\n"}, {"status", "Discharging\n"}, {"scope", "Device\n"}};

// Mains that is online decides for mains, while mains that is offline leaves the decision to the
// next supply. Order matters: BAT0 ahead of an online USB supply gives battery, but the same
// supply named "0-usb", ahead of BAT0, gives mains. A missing or garbled value on a supply that
// counts gives unknown at once, so in "UnreadableOnline" the discharging BAT0 is not used. Device
// batteries and other types such as "Wireless" are passed over.
INSTANTIATE_TEST_SUITE_P(
    Trees, SysfsPowerSourceTest,
    ::testing::Values(
        Case{"NoSupplies", {}, State::mains},
        Case{"MainsOnline", {{"AC", mainsOnline}, {"BAT0", discharging}}, State::mains},
        Case{"DischargingBattery", {{"AC", mainsOffline}, {"BAT0", discharging}}, State::battery},
        Case{"ChargingWithoutMainsEntry", {{"BAT0", charging}}, State::mains},
        Case{"FullBattery", {{"BAT0", Supply{{"type", "Battery"}, {"status", "Full"}}}}, State::mains},
        Case{"OnlyDeviceBattery", {{"hidpp_battery_0", mouse}}, State::mains},
        Case{"DeviceBatteryBeforeSystemBattery", {{"a_mouse", mouse}, {"BAT1", discharging}}, State::battery},
        Case{"UsbSupplyOnline",
             {{"BAT0", discharging}, {"ucsi-source-psy", Supply{{"type", "USB"}, {"online", "1"}}}},
             State::battery},
        Case{"UsbBeforeBattery",
             {{"0-usb", Supply{{"type", "USB"}, {"online", "1"}}}, {"BAT0", discharging}},
             State::mains},
        Case{"UnreadableOnline", {{"AC", Supply{{"type", "Mains"}}}, {"BAT0", discharging}}, State::unknown},
        Case{"GarbledOnline", {{"AC", Supply{{"type", "Mains"}, {"online", "yes"}}}}, State::unknown},
        Case{"UnreadableType", {{"AC", Supply{{"online", "1"}}}}, State::unknown},
        Case{"BatteryWithoutStatus", {{"BAT0", Supply{{"type", "Battery"}}}}, State::unknown},
        Case{"OtherSupplyTypesIgnored", {{"wireless", Supply{{"type", "Wireless"}, {"online", "0"}}}}, State::mains}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_P(SysfsPowerSourceTest, FirstDecidingSupplyWins)
{
    write(GetParam().supplies);
    const SysfsPowerSource source(root);
    EXPECT_EQ(source.state(), GetParam().expected);
    // An unknown state is not AC power, so callers of the yes/no form see it the same way as
    // battery.
    EXPECT_EQ(source.isOnACPower(), GetParam().expected == State::mains);
}

TEST(SysfsPowerSourceMissingTest, NoDirectoryCountsAsMains)
{
    test::ScratchDirectory scratch;
    // A system without this directory has no battery to report, so it is treated like one with no
    // supplies.
    EXPECT_EQ(SysfsPowerSource(scratch.file(QStringLiteral("absent"))).state(), State::mains);
}

TEST(SysfsPowerSourceMissingTest, ReadsAfreshOnEveryQuery)
{
    test::ScratchDirectory scratch;
    // This test uses the scratch directory itself as the root, so BAT0 sits directly inside it.
    const QString battery = scratch.file(QStringLiteral("BAT0"));
    FileSystem::createDirectories(battery, FileSystem::DirectoryPermissions::Default);
    FileSystem::writeAtomically(battery + QStringLiteral("/type"), "Battery\n");
    FileSystem::writeAtomically(battery + QStringLiteral("/status"), "Charging\n");
    const SysfsPowerSource source(scratch.path());
    EXPECT_TRUE(source.isOnACPower());
    // Changed after source was built and queried once; a state remembered from the first query
    // would still say mains.
    FileSystem::writeAtomically(battery + QStringLiteral("/status"), "Discharging\n");
    EXPECT_FALSE(source.isOnACPower());
}

}  // namespace
}  // namespace pellora
