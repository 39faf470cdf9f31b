// Measures the Mac's intake step on the embedded cloud stand-in, in a private temporary root: one
// processing call that adopts the text the phone captured and resolves the intake into a queued
// job (account checks, the intake's records, the reservation, the nested refresh of the feed, the
// resolution and the retirement), with the change cache and the local store on disk. The feed
// refresh that brings each new intake into the cache runs before the clock starts.
//   pellora-intake-benchmark [CALLS]
#include "PelloraKit/CompanionIntake/CompanionIntakeAcquirer.h"
#include "PelloraKit/CompanionIntake/CompanionIntakeService.h"
#include "PelloraKit/CompanionSync/CompanionCloudTransport.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/Uuid.h"
#include "tools/benchmark-support/BenchmarkCloudContainer.h"
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace pellora;

namespace {

// The parse result is dereferenced unchecked, so both literals must stay well-formed UUIDs. The
// two devices keep these ids for the whole run, while the ids of bookmarks and intakes are drawn
// afresh.
const QUuid phone = *Uuid::parse(u"D0D0D0D0-0000-4000-8000-0000000000D0");
const QUuid mac = *Uuid::parse(u"2C2C2C2C-0000-4000-8000-00000000002C");
// The control, its pairing approval and each intake carry this one number. Change it here, not at
// one of the uses, so that they stay equal.
constexpr qint64 generation = 3;

// Captured text is adopted: any fetch or extraction is a failure of the benchmark.
class NoFetcher final : public PageFetcher {
public:
    // There is no co_await or co_return here, so this is an ordinary function and the exception
    // leaves the call itself, before a task exists to await.
    QCoro::Task<FetchedPage> fetch(QString, ProcessingDiagnosticsContext, std::stop_token) override
    {
        throw std::logic_error("the captured text was not adopted");
    }
};
class NoExtractor final : public ContentExtractor {
public:
    QCoro::Task<ExtractedContent> extract(FetchedPage, ProcessingDiagnosticsContext, std::stop_token) override
    {
        throw std::logic_error("the captured text was not adopted");
    }
};

CompanionDeviceContext deviceContext()
{
    // The category id is random on each call, so the context in the control and the one in each
    // intake share the category's name but not its id.
    return {{phone, QStringLiteral("Phone")}, QStringLiteral("en"), {{Uuid::random(), QStringLiteral("News")}}};
}

// Builds a repeatable 40-word sentence. The step of 3 over nine words reaches three of them: seed
// 0 cycles through indexes 0, 3, 6 (river, weather, library), and seed 1 starts at 7 and goes on
// to 1 and 4 (season, market, harbour). Seed 9 gives the same sentence as seed 0, since 63 % 9 is
// 0.
QString paragraph(int seed)
{
    static const QStringList words{QStringLiteral("river"),   QStringLiteral("market"),  QStringLiteral("council"),
                                   QStringLiteral("weather"), QStringLiteral("harbour"), QStringLiteral("station"),
                                   QStringLiteral("library"), QStringLiteral("season"),  QStringLiteral("report")};
    QStringList sentence;
    for (int i = 0; i < 40; ++i)
        sentence << words[(seed * 7 + i * 3) % words.size()];
    return sentence.join(u' ') + QStringLiteral(".");
}

ShareCompanionIntake makeIntake(const QString& scope, Date now, Date automaticSince)
{
    // A fresh id goes into the URL as well, so no two intakes of a run name the same page.
    const QUuid bookmark = Uuid::random();
    const QString url = QStringLiteral("https://example.com/articles/%1").arg(Uuid::text(bookmark));
    std::vector<QString> blocks;
    QString text;
    for (int i = 0; i < 10; ++i) {
        // The capture holds the article twice, as separate blocks and as one text with a newline
        // after each block. Both are filled in the same pass so that they agree.
        blocks.push_back(paragraph(i));
        text += blocks.back() + u'\n';
    }
    const SharedPageCapture capture(url, url, QStringLiteral("A benchmark article"), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, text, blocks);
    ShareCompanionIntake intake(Uuid::random(), bookmark, url, QStringLiteral("A benchmark article"), capture, now,
                                scope, automaticSince, 0);
    intake.setDeviceContext(deviceContext());
    // Target and generation repeat what main puts in the control, so the intake is addressed to
    // the Mac that the control selects.
    intake.setTargetMacID(mac);
    intake.setOwnerGeneration(generation);
    return intake;
}

// Taking the acquirer by value keeps a copy in this coroutine's frame until the awaited task ends,
// so the task cannot outlive the object it was started on.
QCoro::Task<CompanionIntakeSource> acquireWith(CompanionIntakeAcquirer acquirer, ShareCompanionIntake intake,
                                               std::stop_token stop)
{
    auto acquiring = acquirer.acquire(std::move(intake), std::move(stop));
    co_return co_await std::move(acquiring);
}

// Stands in for the caller's check during processing and lets each call run to its end.
QCoro::Task<bool> stillCurrent()
{
    co_return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The default is 50 calls. atoi gives 0 for text that is not a number, and max lifts that to
    // 1, as it does for 0 or -5.
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 50;

    // Declared first and so destroyed last: the container reference, the scope reference and the
    // directories used below all come from it.
    BenchmarkCloudContainer cloud(QStringLiteral("intake"));
    CloudContainer& container = cloud.container();
    const QString& scope = cloud.scope();
    const SystemClock clock;
    MonotonicClock& monotonic = SystemMonotonicClock::continuous();
    const Date start = clock.now();
    // Set 60 seconds before the start so that the intakes, stamped later with the current time,
    // fall after it. The control and the intakes get the same value.
    const Date automaticSince = start.addingSeconds(-60);

    // The phone's control: this Mac selected and approved, automatic intake on.
    CompanionCloudTransport phoneSide(container, scope, phone);
    CompanionControl control = CompanionControl::make(mac, generation, 0, true, automaticSince, std::nullopt,
                                                      CompanionPairingApproval{mac, generation, Uuid::random()});
    control.deviceContext = deviceContext();
    blockingWait(phoneSide.save({{control, std::nullopt}}, {}));
    const auto sender = ShareCompanionCloudClient::live(container, scope, phone, clock);

    CompanionCloudTransport macSide(container, scope, phone);
    CompanionLocalStore local(cloud.rootPath() + QStringLiteral("/local"), scope);
    CompanionSyncService sync(macSide, local, clock, monotonic);
    // Runs after the control has been saved and before the first intake exists, so this first
    // exchange stays out of the figures.
    blockingWait(sync.sync(clock.now(), {}, {}));
    std::shared_ptr<ShareCompanionTransport> reader = ShareCompanionCloudClient::live(container, scope, phone, clock);
    const CompanionIntakeAcquirer acquirer{std::make_shared<NoFetcher>(), std::make_shared<NoExtractor>()};
    CompanionIntakeService service(
        reader, ShareCompanionChangeStore(cloud.rootPath() + QStringLiteral("/changes"), scope), sync, scope,
        [acquirer](ShareCompanionIntake intake, std::stop_token stop) {
            return acquireWith(acquirer, std::move(intake), std::move(stop));
        },
        monotonic);

    BenchmarkFigures times;
    const auto always = [] { return true; };
    // One intake is submitted and one processed per pass, so the calls are measured one by one and
    // not as a batch.
    for (int i = 0; i < calls; ++i) {
        blockingWait(sender->submit(makeIntake(scope, clock.now(), automaticSince), always, {}));
        blockingWait(service.refresh(clock.now(), {}));
        // Started after submit and refresh have been waited for, so neither counts towards the
        // figure.
        QElapsedTimer timer;
        timer.start();
        const auto resolution = blockingWait(service.processIntakes(mac, clock, stillCurrent, {}));
        times.add(elapsedMilliseconds(timer));
        // A call that resolved nothing, or resolved from another origin, did different work and
        // would distort the figures. The run then stops with code 1 and prints no times; the call
        // number in the message counts from 0.
        if (!resolution || resolution->origin != CompanionIntakeSource::Origin::safariCapture) {
            std::fprintf(stderr, "call %d resolved no captured intake\n", i);
            return 1;
        }
    }
    times.print("processIntakes, captured text", "calls");
    return 0;
}
