// Measures the share-intake client on the embedded cloud stand-in, in a private temporary root:
// one submission of a new intake (account checks, zone, fetch, write), and one change-feed page of
// 100 intakes read and checked.
//   pellora-share-transport-benchmark [SUBMISSIONS] [PAGE_READS]
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/Uuid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace pellora;

namespace {

const QUuid phone = *Uuid::parse(u"D0D0D0D0-0000-4000-8000-0000000000D0");
const QUuid mac = *Uuid::parse(u"2C2C2C2C-0000-4000-8000-00000000002C");

ShareCompanionIntake makeIntake(const QString& scope, Date now)
{
    ShareCompanionIntake intake(
        Uuid::random(), Uuid::random(), QStringLiteral("https://example.com/articles/benchmark"),
        QStringLiteral("A benchmark article"), std::nullopt, now, scope, now.addingSeconds(-60), 1);
    intake.setDeviceContext(CompanionDeviceContext{
        {phone, QStringLiteral("Phone")}, QStringLiteral("en"), {{Uuid::random(), QStringLiteral("News")}}});
    intake.setTargetMacID(mac);
    intake.setOwnerGeneration(1);
    return intake;
}

double milliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    void print(const char* name)
    {
        std::sort(values.begin(), values.end());
        std::printf("%-44s median %8.2f ms  min %8.2f  max %8.2f  (%zu runs)\n", name, values[values.size() / 2],
                    values.front(), values.back(), values.size());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int submissions = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int pageReads = argc > 2 ? std::max(1, atoi(argv[2])) : 20;

    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/pellora-share-transport-bench-XXXXXX"));
    const QString identifier = QStringLiteral("bench.container");
    const QString scope = QStringLiteral("_bench");
    QDir().mkpath(CloudContainer::directory(identifier, root.path()));
    CloudAccount::write(CloudContainer::directory(identifier, root.path()) + QStringLiteral("/account.json"),
                        {CloudAccountStatus::available, scope});
    CloudContainerOptions options;
    options.rootDirectory = root.path();
    options.accountPollInterval = std::chrono::milliseconds(0);
    CloudContainer container(identifier, options);
    const SystemClock& clock = SystemClock::instance();
    const auto client = ShareCompanionCloudClient::live(container, scope, phone, clock);
    const auto always = [] { return true; };

    // The first submission also creates the zone; it is not counted.
    blockingWait(client->submit(makeIntake(scope, clock.now()), always, {}));
    Figures submitTimes;
    for (int i = 0; i < submissions; ++i) {
        const ShareCompanionIntake intake = makeIntake(scope, clock.now());
        QElapsedTimer timer;
        timer.start();
        blockingWait(client->submit(intake, always, {}));
        submitTimes.add(milliseconds(timer));
    }

    // A device zone of its own holding exactly 100 intakes: one full page from the start.
    const QUuid otherPhone = Uuid::random();
    const auto reader = ShareCompanionCloudClient::live(container, scope, otherPhone, clock);
    for (int i = 0; i < 100; ++i) {
        ShareCompanionIntake intake = makeIntake(scope, clock.now());
        CompanionDeviceContext context = *intake.deviceContext();
        context.client.id = otherPhone;
        intake.setDeviceContext(context);
        blockingWait(reader->submit(intake, always, {}));
    }
    Figures pageTimes;
    std::size_t intakes = 0;
    for (int i = 0; i < pageReads; ++i) {
        QElapsedTimer timer;
        timer.start();
        const ShareCompanionChangePage page = blockingWait(reader->fetchChanges(std::nullopt, {}));
        pageTimes.add(milliseconds(timer));
        intakes = page.intakes.size();
    }
    if (intakes != 100) {
        std::fprintf(stderr, "the page held %zu intakes\n", intakes);
        return 1;
    }
    submitTimes.print("submit of a new intake");
    pageTimes.print("fetchChanges page of 100 intakes");
    return 0;
}
