// Measures the companion worker's two hot reads, canWork and macState (the status heartbeat and the
// watchdogs call them), with the power-only setting on so that both ask the power source:
//   - on this machine's own sources (the power daemon on the system bus when it answers, else the
//     kernel's power supplies; the kernel's thermal zones);
//   - on a laptop-like tree in a private temporary directory (mains and a battery, four thermal
//     zones of four trip points), read through the same sysfs code.
//   pellora-worker-benchmark [CALLS]
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/system/SysfsPowerSource.h"
#include "platform/system/SysfsThermalStateSource.h"
#include "platform/system/UPowerPowerSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace pellora;

namespace {

void writeLaptopTree(const QString& root)
{
    const auto write = [](const QString& path, const QByteArray& content) {
        FileSystem::createDirectories(QFileInfo(path).path(), FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::writeAtomically(path, content);
    };
    write(root + QStringLiteral("/power_supply/AC/type"), "Mains\n");
    write(root + QStringLiteral("/power_supply/AC/online"), "1\n");
    write(root + QStringLiteral("/power_supply/BAT0/type"), "Battery\n");
    write(root + QStringLiteral("/power_supply/BAT0/status"), "Charging\n");
    const char* trips[] = {"active", "passive", "hot", "critical"};
    for (int zone = 0; zone < 4; ++zone) {
        const QString base = root + QStringLiteral("/thermal/thermal_zone%1/").arg(zone);
        write(base + QStringLiteral("temp"), "47000\n");
        for (int trip = 0; trip < 4; ++trip) {
            write(base + QStringLiteral("trip_point_%1_type").arg(trip), QByteArray(trips[trip]) + '\n');
            write(base + QStringLiteral("trip_point_%1_temp").arg(trip), QByteArray::number(60000 + trip * 15000));
        }
    }
}

struct Result {
    double median;
    double minimum;
    double maximum;
};

// Microseconds per call: median, fastest and slowest of 7 rounds of `calls` calls.
template <typename Call>
Result measure(int calls, Call call)
{
    std::vector<double> rounds;
    volatile int sink = 0;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < calls; ++i)
            sink = sink + int(call());
        rounds.push_back(double(timer.nsecsElapsed()) / 1e3 / calls);
    }
    std::sort(rounds.begin(), rounds.end());
    return {rounds[rounds.size() / 2], rounds.front(), rounds.back()};
}

void report(const char* setting, const CompanionMacWorker& worker, int calls)
{
    const Result canWork = measure(calls, [&] { return worker.canWork(); });
    const Result macState = measure(calls, [&] { return worker.macState().size(); });
    std::printf("%-34s canWork %8.3f µs (%.3f–%.3f)   macState %8.3f µs (%.3f–%.3f)   [%s]\n", setting, canWork.median,
                canWork.minimum, canWork.maximum, macState.median, macState.minimum, macState.maximum,
                qPrintable(worker.macState()));
}

std::unique_ptr<CompanionMacWorker> makeWorker(const Clock& clock, const PowerSource& power,
                                               const ThermalStateSource& thermal, const LocaleProvider& locale)
{
    auto worker = std::make_unique<CompanionMacWorker>(
        false, true, nullptr, [] { return SystemModelAvailability::available; }, clock,
        SystemMonotonicClock::continuous(), power, thermal, locale);
    worker->setPaused(false);
    worker->setPowerOnly(true);
    return worker;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const SystemClock clock;
    const EnvironmentLocaleProvider locale;

    const SysfsPowerSource kernelPower;
    UPowerPowerSource daemonPower(QDBusConnection::systemBus(), kernelPower);
    QElapsedTimer waited;
    waited.start();
    while (!daemonPower.hasDaemonState() && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const SysfsThermalStateSource kernelThermal;
    report(daemonPower.hasDaemonState() ? "this machine (power daemon)" : "this machine (no daemon, sysfs)",
           *makeWorker(clock, daemonPower, kernelThermal, locale), calls);

    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    writeLaptopTree(root.path());
    const SysfsPowerSource laptopPower(root.path() + QStringLiteral("/power_supply"));
    const SysfsThermalStateSource laptopThermal(root.path() + QStringLiteral("/thermal"));
    report("laptop tree (sysfs power, 4 zones)", *makeWorker(clock, laptopPower, laptopThermal, locale), calls);
    return 0;
}
