// Times one phone session's reload over a local store of many jobs and heads (the reload runs
// after every page of a sync pass, every round step and every heartbeat): the store reads, the
// alias prune, the shared entries, the change cache, the share settings write, the summary read
// model and the request titles.
//   pellora-session-benchmark [JOBS] [RUNS]
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/FakePowerSource.h"
#include "platform/system/FakeThermalStateSource.h"
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace pellora;

namespace {

// Signed in to one fixed account; nothing else reaches the cloud during a reload.
class SignedInConnector final : public CompanionSessionConnector {
public:
    using CompanionSessionConnector::CompanionSessionConnector;
    // Answers at once without awaiting anything, so looking up the account adds no waiting to the
    // timings.
    QCoro::Task<QString> currentAccountScope(std::stop_token) override { co_return QStringLiteral("_benchmark"); }
};

// Builds the data that main applies to the store. Each job has one head with the same bookmark and
// request identifiers, so the head can be matched to its job, and the control names the same phone
// as the session.
CompanionCachedPage pageOf(int count, const QUuid& phone)
{
    CompanionCachedPage page = CompanionCachedPage::empty();
    CompanionControl control;
    control.deviceContext = CompanionDeviceContext{
        {phone, QStringLiteral("Phone")}, QStringLiteral("en"), {{Uuid::random(), QStringLiteral("News")}}};
    page.control = control;
    // 14 characters repeated 200 times make 2,800 per article, or 2.8 million over the default
    // 1,000 jobs.
    const QString text = QString(QStringLiteral("Article text. ")).repeated(200);
    for (int i = 0; i < count; ++i) {
        const QUuid bookmark = Uuid::random();
        const QUuid request = Uuid::random();
        CompanionInput input
            = CompanionInput::make(bookmark, QString(64, QLatin1Char('a')), QStringLiteral("Title %1").arg(i), text,
                                   QStringLiteral("standardArticle"), QStringLiteral("en"));
        page.jobs.push_back(CompanionJob::make(request, std::move(input), Date::now()));
        page.heads.push_back(CompanionHead::make(bookmark, request, 1, std::nullopt, false));
    }
    return page;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and the clamp raises zero and negatives to 1. At
    // least one job is therefore stored and at least one reload timed.
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    QTemporaryDir root;
    if (!root.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    // The data, config, cache, state and temporary bases all lie under root, which keeps the
    // benchmark apart from the user's own files and removes its output at exit.
    const StandardPaths paths(StandardPaths::Bases{root.filePath("data"), root.filePath("config"),
                                                   root.filePath("cache"), root.filePath("state"), QString(),
                                                   root.filePath("tmp")});
    // The clock, container, locale and fakes are declared ahead of the environment and the
    // session. Locals are destroyed in reverse order, so these are still there when the other two
    // go.
    SystemClock clock;
    MonotonicClock& monotonic = SystemMonotonicClock::continuous();
    CloudContainer container(
        QStringLiteral("benchmark.session"),
        CloudContainerOptions{root.filePath("cloud"), std::chrono::milliseconds(60000), std::chrono::milliseconds(0)});
    EnvironmentLocaleProvider locale;
    FakePowerSource power;
    FakeThermalStateSource thermal;
    // The model is reported as unavailable whenever it is asked for, and the connector shares the
    // container and clocks given to the environment.
    auto environment = std::make_shared<CompanionSessionEnvironment>(CompanionSessionEnvironment{
        clock, monotonic, paths, std::make_shared<TypedDefaults>(root.filePath("defaults.json")), container, locale,
        power, thermal, [] { return SystemModelAvailability::unavailable; },
        [](ShareCompanionIntake intake, std::stop_token stop) {
            return CompanionSession::acquireIntakeSource(std::move(intake), nullptr, std::move(stop));
        },
        std::make_shared<SignedInConnector>(container, clock, monotonic)});

    const QUuid phone = Uuid::random();
    CompanionSession::Options options;
    options.intakeStore = SharedCompanionStore(environment->companionDirectory() + QLatin1Char('/') + Uuid::text(phone)
                                               + QStringLiteral("/IntakeOutbox"));
    // The same identifier names the intake directory and the device in the page, so all three must
    // come from this one variable.
    options.clientDeviceIDOverride = phone;
    const auto session = CompanionSession::create(environment, std::move(options));
    // The binding supplies the store that is filled next and is then passed to each reload, so it
    // has to be obtained first.
    const CompanionSession::Binding binding = blockingWait(session->ensureBinding());
    // Applied once, outside the timing, so the runs start from a store that already holds the jobs
    // and heads.
    binding.store->applyPage(pageOf(jobs, phone));

    BenchmarkFigures figures;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Blocks until the task finishes, so the figure covers the whole reload. The first run is
        // recorded like the others, with no warm-up left out.
        blockingWait(session->reload(binding));
        figures.add(elapsedMilliseconds(timer));
    }
    std::printf("phone-session reload over %d jobs and heads (%zu titles)\n", jobs, session->articleTitles().size());
    figures.print("reload");
    // Stops the session while the container, clocks and temporary directory still exist.
    session->halt();
    return 0;
}
