/*
 * Runs one text job from a phone process to a Mac worker and back, and checks the state and result
 * that the phone then shows. The fixture's storage container links the two sides, and one harness
 * clock serves both. A test calls pair() first, because that creates the per-phone transport,
 * store and sync service, then makeWorker(), and only then macRound(), which uses all of them.
 * Nothing on the Mac side advances by itself: a submitted job waits until macRound() syncs it in
 * and lets the worker process it.
 */
#include "EndToEndHarness.h"

#include "tests/fixtures/PelloraKit/CompanionCloudFixture.h"
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "inference/summary/SummaryOutputPolicy.h"
#include "platform/foundation/FileSystem.h"
#include "tests/support/PhoneProcess.h"

namespace pellora::test {
namespace {

const QUuid bookmarkB = uuid("B0B0B0B0-0000-4000-8000-0000000000B0");

// The value must be a string that parses as a UUID, because the parse result is dereferenced
// directly.
QUuid uuidOf(const JsonValue& value)
{
    return *Uuid::parse(QString::fromStdString(value.get<std::string>()));
}

QString article()
{
    // The sentence is 85 characters long with its trailing space, so the loop stops after 11
    // copies, at 935 characters; ten copies give 850, still below 900.
    QString text;
    while (text.size() < 900)
        text += QStringLiteral("Engineers tested a new battery cell that keeps its charge through a thousand cycles. ");
    return text;
}

// The phone as a process, the Mac's sync service for it and its worker on the real engine over a
// scripted model. The worker's passes are driven here, one per phone round.
class TextJobEndToEndTest : public CompanionCloudFixture {
protected:
    void SetUp() override
    {
        CompanionCloudFixture::SetUp();
        // The phone gets the fixture's root and container name, but a state directory of its own,
        // apart from the two Mac stores under the same scratch path.
        phone = std::make_unique<PhoneProcess>(
            QStringLiteral(PELLORA_PHONE_TOOL),
            QStringList{QStringLiteral("--root"), root(), QStringLiteral("--container"), containerName(),
                        QStringLiteral("--state"), scratch.path() + QStringLiteral("/phone")},
            QProcessEnvironment::systemEnvironment());
        // No client id exists before pairing, so this transport is made without one. pair() later
        // uses it to find the phone among the registered clients.
        listing = transportFor(std::nullopt);
        listingStore = std::make_unique<CompanionLocalStore>(scratch.path() + QStringLiteral("/mac-primary"), scope());
        primary = std::make_unique<CompanionSyncService>(*listing, *listingStore, clock.wall(), clock.monotonic());
    }

    void TearDown() override
    {
        // The worker goes first, while the sync services, stores and fakes it was given are still
        // alive as members; the turns that follow run before those are destroyed too.
        worker.reset();
        spinTurns(10);
    }

    // Hands the phone the current clock offset before each command, so both sides agree on the
    // time even if the clock has moved since the last one. An exit code of -1 fails the test here,
    // while other codes are left to the caller. EXPECT is used because ASSERT needs a function
    // returning void.
    PhoneProcess::Result run(const QStringList& arguments)
    {
        phone->setTimeOffset(clock.offset());
        PhoneProcess::Result result = phone->run(arguments);
        EXPECT_NE(result.exitCode, -1) << arguments.join(u' ').toStdString();
        return result;
    }

    // The order matters: the phone is initialised and publishes its context, the Mac's control
    // update yields a pairing challenge, and the phone answers with the code from that challenge.
    void pair()
    {
        ASSERT_EQ(run({QStringLiteral("init"), QStringLiteral("--name"), QStringLiteral("E2E Phone")}).exitCode, 0);
        ASSERT_EQ(run({QStringLiteral("publish-context")}).exitCode, 0);
        const CompanionStatus status
            = awaitTask(primary->updateControl(macA, QStringLiteral("E2E Mac"), QStringLiteral("ready"), {}));
        const PhoneProcess::Result paired
            = run({QStringLiteral("pair"), QStringLiteral("--code"), status.pairingChallenge->code});
        ASSERT_EQ(paired.exitCode, 0) << paired.standardError.toStdString();
        // The phone's id is read back from the registrations, not from the command's output.
        // Requiring exactly one client is what makes clients[0] certain to be this phone.
        const std::vector<CompanionRegisteredClient> clients = awaitTask(listing->registeredClients(macA, {}));
        ASSERT_EQ(clients.size(), 1u);
        phoneID = clients[0].id;
        // These three depend on the id just found, so they can't be built in SetUp().
        macTransport = transportFor(phoneID);
        macStore = std::make_unique<CompanionLocalStore>(scratch.path() + QStringLiteral("/mac-phone"), scope());
        macSync = std::make_unique<CompanionSyncService>(*macTransport, *macStore, clock.wall(), clock.monotonic());
    }

    // As the controller prepares it: model, engine, readiness; unpaused, English summaries.
    void makeWorker(const ScriptedModel& scripted) { makeWorker(scripted.model, scripted.engine); }
    void makeWorker(const CompanionSummaryModel& model, std::shared_ptr<LocalSummaryEngine> engine)
    {
        defaults = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
        // Stored before the worker is constructed, so the id is in place whenever the worker reads
        // its defaults. The text job test expects this same macA in the result.
        defaults->set(QString::fromLatin1(CompanionMacWorker::macIDKey), Uuid::text(macA));
        // Model availability is a fixed answer, and power, thermal state and locale come from the
        // fixture's own objects, so the machine running the test does not decide whether a job
        // runs.
        worker = std::make_unique<CompanionMacWorker>(
            true, false, defaults, [] { return SystemModelAvailability::available; }, clock.wall(), clock.monotonic(),
            power, thermal, locale);
        worker->setModel(model);
        worker->setEngine(std::move(engine));
        worker->setModelReady(true);
        worker->setPaused(false);
        // Must stay the language given to promptRevision() in the text job test, which compares
        // that revision with the one in the result.
        worker->setSummaryLanguage(SummaryLanguage::english);
        worker->setDiagnostics(CompanionWorkerDiagnostics{recorder, &Logging::category(QStringLiteral("Companion"))});
    }

    // Only the bookmark differs between calls. The article file is rewritten each time, which
    // works because run() has returned the previous command's exit code by then.
    PhoneProcess::Result submit(const QUuid& bookmark)
    {
        const QString file = scratch.file(QStringLiteral("article.txt"));
        FileSystem::writeAtomically(file, article().toUtf8());
        return run({QStringLiteral("submit"), QStringLiteral("--bookmark"), Uuid::text(bookmark),
                    QStringLiteral("--url"), QStringLiteral("https://news.example/battery"), QStringLiteral("--title"),
                    QStringLiteral("A lasting battery"), QStringLiteral("--text-file"), file});
    }

    // Sync comes first because it brings the phone's job into macStore, the store the worker is
    // then given. If sync reports false, the helper returns before the worker starts. The wait for
    // the worker is set to 60 seconds because a pass can include generation by the real engine.
    void macRound()
    {
        ASSERT_TRUE(awaitTask(macSync->sync(clock.wall().now(), {}, {})));
        awaitTask(worker->process(*macSync, *macStore, nullptr), std::chrono::seconds(60));
    }

    // Members are destroyed in reverse order, so each sync service is declared after its transport
    // and store, and the worker after everything handed to it. Keep that order when adding fields.
    HarnessClock clock;
    std::unique_ptr<PhoneProcess> phone;
    std::unique_ptr<CompanionCloudTransport> listing;
    std::unique_ptr<CompanionLocalStore> listingStore;
    std::unique_ptr<CompanionSyncService> primary;
    // Null until pair() fills it in.
    QUuid phoneID;
    std::unique_ptr<CompanionCloudTransport> macTransport;
    std::unique_ptr<CompanionLocalStore> macStore;
    std::unique_ptr<CompanionSyncService> macSync;
    std::shared_ptr<TypedDefaults> defaults;
    FakePowerSource power;
    FakeThermalStateSource thermal;
    FixedLocaleProvider locale{Locale::fromIdentifier(QStringLiteral("en_US")), {QStringLiteral("en-US")}};
    std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
    std::unique_ptr<CompanionMacWorker> worker;
};

TEST_F(TextJobEndToEndTest, ATextJobComesBackWithTheScriptedAnswerThroughTheRealEngine)
{
    pair();
    // The same English name goes into the scripted answer and is expected back in the result's
    // category.
    const QString news
        = BuiltInCategory::localizedName(BookmarkCategory::news, Locale::fromIdentifier(QStringLiteral("en")));
    const std::vector<std::string> paragraphs{"A new battery cell keeps its charge through a thousand cycles.",
                                              "Its makers expect it in phones within two years."};
    const std::string answer = structuredAnswer(paragraphs, news.toStdString(), {"Batteries", "Phones"});
    const ScriptedModel scripted = ScriptedModel::write(scratch.file(QStringLiteral("model")), answer);
    makeWorker(scripted);

    const QString file = scratch.file(QStringLiteral("article.txt"));
    FileSystem::writeAtomically(file, article().toUtf8());
    const PhoneProcess::Result submitted
        = run({QStringLiteral("submit"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB), QStringLiteral("--url"),
               QStringLiteral("https://news.example/battery"), QStringLiteral("--title"),
               QStringLiteral("A lasting battery"), QStringLiteral("--text-file"), file});
    ASSERT_EQ(submitted.exitCode, 0) << submitted.standardError.toStdString();
    const QUuid request = uuidOf(*submitted.first("requestID"));
    // Runs the show command anew on each call, so the same lambda gives the state before and after
    // the Mac's round.
    const auto progress = [&] {
        const PhoneProcess::Result shown
            = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)});
        return shown;
    };
    // No worker pass has run yet, so the job can only be waiting.
    EXPECT_EQ((*progress().first("progress"))["state"], "queued");

    // One round has to take the job all the way from queued to completed, result included.
    macRound();
    const PhoneProcess::Result done = progress();
    EXPECT_EQ((*done.first("progress"))["state"], "completed");
    EXPECT_EQ((*done.first("job"))["job"]["_0"]["state"], "completed");
    // An ASSERT, because the next line dereferences the result. Its payload sits under the kind's
    // key and then "_0", as the job's does above.
    ASSERT_TRUE(done.first("result"));
    const JsonValue result = (*done.first("result"))["result"]["_0"];
    EXPECT_EQ(uuidOf(result["requestID"]), request);
    EXPECT_EQ(uuidOf(result["clientDeviceID"]), phoneID);
    EXPECT_EQ(uuidOf(result["macID"]), macA);
    EXPECT_EQ(result["kind"], "summary");
    // The scripted answer is built from the category's name alone, so a matching id shows that the
    // name was resolved to the built-in category.
    EXPECT_EQ(uuidOf(result["category"]["id"]), BuiltInCategory::id(BookmarkCategory::news));
    EXPECT_EQ(result["category"]["name"], news.toStdString());
    ASSERT_EQ(result["tags"].size(), 2u);
    EXPECT_EQ(result["tags"][0]["name"], "Batteries");
    EXPECT_EQ(result["tags"][1]["name"], "Phones");
    // The paragraphs arrive as separate strings and are joined by one blank line.
    EXPECT_EQ(result["text"], paragraphs[0] + "\n\n" + paragraphs[1]);
    EXPECT_EQ(result["modelRevision"], ScriptedModel::revision);
    EXPECT_EQ(QString::fromStdString(result["promptRevision"].get<std::string>()),
              scripted.model.promptRevision(SummaryLanguage::english));
    EXPECT_TRUE(worker->failures().records().empty());
}

// Not a test: the Mac's time per job apart from generation (an engine answering at once), from the
// sync pass that brings the job in to the completion that writes its result, median of 20 jobs.
// Run with --gtest_also_run_disabled_tests --gtest_filter=*Benchmark*.
TEST_F(TextJobEndToEndTest, DISABLED_CompanionTimePerJobBenchmark)
{
    pair();
    // The test keeps its own pointer to the engine so that it can count requests after the worker
    // has been given it.
    auto engine = std::make_shared<HoldableEngine>();
    engine->answer = summaryIn(
        BuiltInCategory::localizedName(BookmarkCategory::news, Locale::fromIdentifier(QStringLiteral("en"))));
    makeWorker(CompanionSummaryModel::downloaded(modelDescriptor()), engine);
    std::vector<double> milliseconds;
    for (int round = 0; round < 20; ++round) {
        // A fresh bookmark makes each round a new job, and submitting before the timer starts
        // keeps the phone's process time out of the measurement.
        ASSERT_EQ(submit(Uuid::random()).exitCode, 0);
        QElapsedTimer timer;
        timer.start();
        macRound();
        milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Guards the sample: after round 0 the engine must have seen 1 request, after round 19 it
        // must have seen 20. A round that skipped its job would otherwise count as a fast one.
        ASSERT_EQ(engine->requests.size(), std::size_t(round + 1));
    }
    // Sorting puts the minimum first and the maximum last. With 20 samples the median is the mean
    // of indexes 9 and 10, so 12.0 and 14.0 would give 13.0; those indexes must change with the
    // number of rounds.
    std::sort(milliseconds.begin(), milliseconds.end());
    std::printf("companion time per job without generation: median %.1f ms, min %.1f ms, max %.1f ms (goal 50 ms)\n",
                (milliseconds[9] + milliseconds[10]) / 2, milliseconds.front(), milliseconds.back());
}

}  // namespace
}  // namespace pellora::test
