// Measures the share-intake client on the embedded cloud stand-in, in a private temporary root:
// one submission of a new intake (account checks, zone, fetch, write), and one change-feed page of
// 100 intakes read and checked.
//   pellora-share-transport-benchmark [SUBMISSIONS] [PAGE_READS]
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/Uuid.h"
#include "tools/benchmark-support/BenchmarkCloudContainer.h"
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

using namespace pellora;

namespace {

// Dereferenced without a check during static initialisation, so the literal must stay a
// well-formed UUID. The same value goes to the first client and into the device context of each
// intake that makeIntake builds.
const QUuid phone = *Uuid::parse(u"D0D0D0D0-0000-4000-8000-0000000000D0");
const QUuid mac = *Uuid::parse(u"2C2C2C2C-0000-4000-8000-00000000002C");

// Both ids are drawn afresh on every call, so each submission is a new intake and not a repeat of
// an earlier one. The scope must be the one the client was made with; main passes cloud.scope() to
// both.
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and max raises that to 1: "abc" or "-3" means
    // one submission. The same floor on pageReads matters more, since with no read at all the
    // count below would stay 0 and fail the check.
    const int submissions = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int pageReads = argc > 2 ? std::max(1, atoi(argv[2])) : 20;

    BenchmarkCloudContainer cloud(QStringLiteral("share-transport"));
    CloudContainer& container = cloud.container();
    const QString& scope = cloud.scope();
    const SystemClock& clock = SystemClock::instance();
    const auto client = ShareCompanionCloudClient::live(container, scope, phone, clock);
    const auto always = [] { return true; };

    // The first submission also creates the zone; it is not counted.
    blockingWait(client->submit(makeIntake(scope, clock.now()), always, {}));
    BenchmarkFigures submitTimes;
    for (int i = 0; i < submissions; ++i) {
        // Built before the timer starts, so that drawing ids and making strings is not part of the
        // figure.
        const ShareCompanionIntake intake = makeIntake(scope, clock.now());
        QElapsedTimer timer;
        timer.start();
        blockingWait(client->submit(intake, always, {}));
        submitTimes.add(elapsedMilliseconds(timer));
    }

    // A device zone of its own holding exactly 100 intakes: one full page from the start.
    const QUuid otherPhone = Uuid::random();
    const auto reader = ShareCompanionCloudClient::live(container, scope, otherPhone, clock);
    for (int i = 0; i < 100; ++i) {
        ShareCompanionIntake intake = makeIntake(scope, clock.now());
        // makeIntake always names the phone as the client, so the context is copied, given this
        // reader's id and set again. Without this the intake would name another device than the
        // client that submits it.
        CompanionDeviceContext context = *intake.deviceContext();
        context.client.id = otherPhone;
        intake.setDeviceContext(context);
        blockingWait(reader->submit(intake, always, {}));
    }
    BenchmarkFigures pageTimes;
    std::size_t intakes = 0;
    for (int i = 0; i < pageReads; ++i) {
        QElapsedTimer timer;
        timer.start();
        // With nullopt, no position is carried from one read to the next, so every round asks for
        // the same page.
        const ShareCompanionChangePage page = blockingWait(reader->fetchChanges(std::nullopt, {}));
        pageTimes.add(elapsedMilliseconds(timer));
        intakes = page.intakes.size();
    }
    // Checked before printing: a page of any other size would make the time per 100 intakes
    // meaningless, so the program exits with 1 and prints no figures.
    if (intakes != 100) {
        std::fprintf(stderr, "the page held %zu intakes\n", intakes);
        return 1;
    }
    submitTimes.print("submit of a new intake");
    pageTimes.print("fetchChanges page of 100 intakes");
    return 0;
}
