/*
 * Runs the companion in this process against a phone simulator in processes of its own, and checks
 * what each side sees through the cloud store they share. The fixture sets up an article server,
 * the companion and one phone, on one home or on two machines with a database server between them.
 * Tests prepare an engine, start the session and pair the phone, then give phone commands and move
 * harness time until the Mac has reacted. Phone output is read back as JSON events, while engine
 * and article server count the work that reached them.
 */
#include "ArticleServer.h"
#include "HeadlessCompanion.h"

#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include "PelloraKit/CompanionRecords/CompanionStatusPublisher.h"
#include "PelloraKit/CompanionSync/CompanionCloudCodec.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/MainThreadStallProbe.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/PhoneProcess.h"
#include "tests/support/PostgresTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace pellora::test {
namespace {

// The value must be a string holding a well-formed UUID; JSON of another type throws.
QUuid uuidOf(const JsonValue& value)
{
    return *Uuid::parse(QString::fromStdString(value.get<std::string>()));
}

// Where the phone and the Mac meet: in one home on the embedded backend, or as two machines (a
// home each) on a PostgreSQL server of the test's own.
enum class Machines { oneHome, twoOnAServer };

// The headless companion and the phone as a process.
class HeadlessCompanionEndToEndTest : public ::testing::TestWithParam<Machines> {
protected:
    // The article server listens before its acquirer is made, and the companion exists before the
    // phone, which takes its root and environment from it. `database` stays null on one home, and
    // makePhone() goes by that.
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        std::optional<HeadlessCompanion::Server> cloud;
        if (GetParam() == Machines::twoOnAServer) {
            database = std::make_unique<PostgresTestServer>();
            cloud = HeadlessCompanion::Server{database->addAccount(QStringLiteral("e2e"), accountPassword),
                                              accountPassword};
        }
        const CompanionIntakeAcquirer acquirer = server.acquirer(diagnostics, clock.monotonic());
        companion = std::make_unique<HeadlessCompanion>(
            scratch.path() + QStringLiteral("/home"), clock,
            [acquirer](ShareCompanionIntake intake, std::stop_token stop) {
                return acquirer.acquire(std::move(intake), std::move(stop));
            },
            cloud);
        phone = makePhone(QStringLiteral("phone"));
    }
    // Ends the companion here, while the clock, the database and the article server that its last
    // tasks may still use are there.
    void TearDown() override { companion.reset(); }

    // A phone keeping its state in `name`: in the companion's home, or on a machine of its own
    // signed in to the server's account by the account tool, the password on its standard input.
    std::unique_ptr<PhoneProcess> makePhone(const QString& name)
    {
        QString root = companion->cloudRoot();
        QProcessEnvironment environment = companion->processEnvironment();
        // On a server the phone shares nothing on disk with the Mac: it gets its own home and
        // cloud root, and the two meet in the database account alone. Without a server it uses the
        // companion's root and environment unchanged.
        if (database) {
            const QString home = scratch.path() + u'/' + name + QStringLiteral("-home");
            environment = machineEnvironment(home);
            // The same place below the home's data directory that HeadlessCompanion::cloudRoot()
            // uses.
            root = home + QStringLiteral("/data/pellora-cloud");
            const CloudServerAddress address = database->accountAddress(QStringLiteral("e2e"));
            QProcess tool;
            tool.setProcessEnvironment(environment);
            tool.start(QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL),
                       {QStringLiteral("--root"), root, QStringLiteral("--container"), companion->containerIdentifier(),
                        QStringLiteral("sign-in"), QString::fromLatin1(HeadlessCompanion::accountName),
                        QStringLiteral("--server"),
                        QStringLiteral("postgresql://%1@%2:%3/%4")
                            .arg(address.user, address.host, QString::number(address.port), address.database),
                        QStringLiteral("--ca"), address.caFile});
            // The newline ends the password and closing the channel ends the input, so the tool
            // does not wait for more.
            tool.write(QByteArray(accountPassword) + '\n');
            tool.closeWriteChannel();
            EXPECT_TRUE(tool.waitForFinished(30000));
            EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        }
        // The state directory is named after the phone, which keeps two phones apart even when
        // they share one cloud root.
        return std::make_unique<PhoneProcess>(QStringLiteral(PELLORA_PHONE_TOOL),
                                              QStringList{QStringLiteral("--root"), root, QStringLiteral("--container"),
                                                          companion->containerIdentifier(), QStringLiteral("--state"),
                                                          scratch.path() + u'/' + name},
                                              environment);
    }

    PhoneProcess::Result run(const QStringList& arguments)
    {
        // Set anew before each command, because the harness clock has usually moved since the last
        // one. Without it the phone would stamp and judge records by a time behind the Mac's.
        phone->setTimeOffset(clock.offset());
        return phone->run(arguments);
    }

    // init, publish-context and pairing by typed code or QR payload; the phone's id.
    QUuid pairPhone(bool byQR = false)
    {
        // Kept until the end of the function, as its deviceContext event is where the phone's id
        // is read from.
        const PhoneProcess::Result init
            = run({QStringLiteral("init"), QStringLiteral("--name"), QStringLiteral("E2E Phone")});
        EXPECT_EQ(init.exitCode, 0) << init.standardError.toStdString();
        EXPECT_EQ(run({QStringLiteral("publish-context")}).exitCode, 0);
        // Moves harness time until the session is connected, so the companion must be able to
        // connect by now. The later `pair` command gets the new offset through run().
        const CompanionStatus status = companion->renewPairing();
        EXPECT_EQ(status.displayName, QString::fromLatin1(HeadlessCompanion::macName));
        // The QR payload carries the Mac's id, name and nonce, while the typed way hands over the
        // short code alone. Both come from the same fresh challenge.
        const QStringList how = byQR
            ? QStringList{QStringLiteral("--qr"),
                          CompanionPairingQR{status.macID, *status.displayName, status.pairingChallenge->nonce}
                              .payloadString()}
            : QStringList{QStringLiteral("--code"), status.pairingChallenge->code};
        const PhoneProcess::Result paired = run(QStringList{QStringLiteral("pair")} + how);
        EXPECT_EQ(paired.exitCode, 0) << paired.standardError.toStdString();
        return uuidOf((*init.first("deviceContext"))["client"]["id"]);
    }

    PhoneProcess::Result submit(const QUuid& bookmark)
    {
        // The malformed-job test hands this same article.txt to phone B, so the file name has to
        // stay the same in both places.
        return run(batteryArticleSubmission(bookmark, scratch.file(QStringLiteral("article.txt")), 900));
    }

    // An engine answering at once with News (or holding each generation), given to the worker with
    // a downloaded model's choice.
    std::shared_ptr<HoldableEngine> prepareEngine(bool hold = false)
    {
        // The caller keeps the engine to count its requests and to release a held generation.
        // Answer and hold are set before the worker receives it, so no job can meet a
        // half-prepared engine.
        auto engine = std::make_shared<HoldableEngine>();
        engine->answer = summaryIn(
            BuiltInCategory::localizedName(BookmarkCategory::news, Locale::fromIdentifier(QStringLiteral("en"))));
        engine->hold = hold;
        companion->prepare(CompanionSummaryModel::downloaded(modelDescriptor()), engine);
        return engine;
    }
    // The Mac's view of the phone's share-intake zone.
    std::unique_ptr<ShareCompanionCloudClient> shareClient(const QUuid& phoneID)
    {
        return ShareCompanionCloudClient::live(
            companion->container(), QString::fromLatin1(HeadlessCompanion::accountName), phoneID, clock.wall());
    }

    // When the Mac last answered, as the phone's shown statuses say; 0 without its status.
    static double lastResponseAt(const PhoneProcess::Result& shown, const QUuid& mac)
    {
        // Statuses of other Macs are passed over. The 0 for a missing status lets a later "greater
        // than" check hold as soon as a first answer appears.
        for (const JsonValue& status : shown.all("status")) {
            if (uuidOf(status["status"]["_0"]["macID"]) == mac)
                return status["status"]["_0"]["lastResponseAt"].get<double>();
        }
        return 0;
    }
    static QString stateOf(const PhoneProcess::Result& shown)
    {
        // Output without a progress event gives an empty string, so a comparison with an expected
        // state fails with a message instead of reading a missing event.
        const auto progress = shown.first("progress");
        return progress ? QString::fromStdString((*progress)["state"].get<std::string>()) : QString();
    }
    PhoneProcess::Result show(const QUuid& bookmark)
    {
        return run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmark)});
    }

    // The companion zone's records: name → payload.
    std::map<QString, QByteArray> zone()
    {
        std::map<QString, QByteArray> records;
        // No earlier change token is passed, so two results can be compared as whole snapshots and
        // not as differences.
        const CloudZoneChanges changes = awaitTask(companion->container().privateCloudDatabase().fetchZoneChanges(
            CompanionCloudCodec::zoneID(), std::nullopt, 1000, {}));
        for (const auto& change : changes.changedRecords) {
            // Changes that carry no record are left out, and a record without a payload is kept
            // with empty bytes, so its name still counts in a comparison.
            if (const auto& record = change.record())
                records[record->recordID().recordName] = record->bytesField(QStringLiteral("payload")).value_or("");
        }
        return records;
    }

    // Used for creating the database account, for the Mac's stored password and for the phone's
    // sign-in, which must all agree.
    static constexpr const char* accountPassword = "e2e password";

    // Members are destroyed in reverse order. The companion holds a reference to the clock and
    // works inside the scratch directory, so both are declared before it.
    HarnessClock clock;
    ScratchDirectory scratch;
    std::unique_ptr<PostgresTestServer> database;
    ArticleServer server;
    std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();
    std::unique_ptr<HeadlessCompanion> companion;
    std::unique_ptr<PhoneProcess> phone;
};

// Follows one job all the way: phone, cloud, session, worker, the model's real forward pass, and
// back to the phone. The other tests put a fake engine in the place of the model.
TEST_P(HeadlessCompanionEndToEndTest, APairedPhonesTextJobComesBackThroughTheSessionAndTheRealEngine)
{
    // The English name matches the summary language that prepare() sets, and the result must lead
    // from this name back to the built-in category's id.
    const QString news
        = BuiltInCategory::localizedName(BookmarkCategory::news, Locale::fromIdentifier(QStringLiteral("en")));
    const std::vector<std::string> paragraphs{"A new battery cell keeps its charge through a thousand cycles.",
                                              "Its makers expect it in phones within two years."};
    const ScriptedModel scripted
        = ScriptedModel::write(scratch.file(QStringLiteral("model")),
                               structuredAnswer(paragraphs, news.toStdString(), {"Batteries", "Phones"}));
    // Model and engine are in place before the session starts, so its first pass already finds a
    // ready worker.
    companion->prepare(scripted.model, scripted.engine);
    companion->start();

    const QUuid phoneID = pairPhone();
    const QUuid bookmark = Uuid::random();
    const PhoneProcess::Result submitted = submit(bookmark);
    ASSERT_EQ(submitted.exitCode, 0) << submitted.standardError.toStdString();
    // The request id is chosen on the phone's side and read from its output; the result is matched
    // against it below.
    const QUuid request = uuidOf(*submitted.first("requestID"));

    const bool completed = companion->advanceUntil(
        [&] { return companion->worker().stateKey() == QStringLiteral("companion.worker.completed"); }, 120);
    CompanionSession& session = companion->session();
    // A timeout prints how far the job came: the worker, the primary session, the number of phone
    // sessions, the last sync, and the first phone's message if there is one.
    ASSERT_TRUE(completed) << "worker " << companion->worker().stateKey().toStdString() << ", session "
                           << session.messageKey().toStdString() << ", phones " << session.macClientSessions().size()
                           << ", synced " << session.lastSync().has_value() << ", phone message "
                           << (session.macClientSessions().empty()
                                   ? std::string("-")
                                   : session.macClientSessions()[0]->messageKey().toStdString());
    const PhoneProcess::Result shown
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmark)});
    ASSERT_EQ(shown.exitCode, 0) << shown.standardError.toStdString();
    EXPECT_EQ((*shown.first("progress"))["state"], "completed");
    ASSERT_TRUE(shown.first("result"));
    // Event payloads lie two levels down, under the kind of record and then "_0".
    const JsonValue result = (*shown.first("result"))["result"]["_0"];
    // The three ids tie the result to this request, this Mac and this phone, so a result from
    // elsewhere could not pass.
    EXPECT_EQ(uuidOf(result["requestID"]), request);
    EXPECT_EQ(uuidOf(result["macID"]), companion->macID());
    EXPECT_EQ(uuidOf(result["clientDeviceID"]), phoneID);
    EXPECT_EQ(result["kind"], "summary");
    // The size is asserted first because the next lines index into the array; the tags keep the
    // order of the model's reply.
    ASSERT_EQ(result["tags"].size(), 2u);
    EXPECT_EQ(result["tags"][0]["name"], "Batteries");
    EXPECT_EQ(result["tags"][1]["name"], "Phones");
    EXPECT_EQ(result["category"]["name"], news.toStdString());
    EXPECT_EQ(uuidOf(result["category"]["id"]), BuiltInCategory::id(BookmarkCategory::news));
    // The paragraphs of the structured reply arrive as one text with a blank line between them.
    EXPECT_EQ(result["text"], paragraphs[0] + "\n\n" + paragraphs[1]);
    EXPECT_EQ(result["modelRevision"], ScriptedModel::revision);
    EXPECT_TRUE(companion->worker().failures().records().empty());
}

// Pairs by QR payload instead of typed code, then looks at both ends: the Mac's list of phone
// sessions and the capability the Mac leaves in the phone's share zone.
TEST_P(HeadlessCompanionEndToEndTest, TheMacListsAPhonePairedByQRAndPublishesItsCapability)
{
    companion->prepare(CompanionSummaryModel::downloaded(modelDescriptor()), std::make_shared<HoldableEngine>());
    companion->start();
    const QUuid phoneID = pairPhone(true);
    // The client reads the zone of one phone, so it can be made only once the phone's id is known.
    const auto share = shareClient(phoneID);
    std::optional<ShareCompanionCapability> capability;
    ASSERT_TRUE(companion->advanceUntil(
        [&] {
            // Without a phone session there is nothing to look for yet, and the cloud call is
            // spared.
            if (companion->session().macClientSessions().empty())
                return false;
            // Kept outside the lambda for the checks below. Each try is a cloud call, hence steps
            // of 5 s, at most 12 of them in the 60 s.
            capability = awaitTask(share->capability(companion->macID(), {}));
            return capability.has_value();
        },
        60, 5));
    EXPECT_EQ(companion->session().macClientSessions()[0]->clientDeviceIDOverride(), phoneID);
    EXPECT_TRUE(capability->supportsIntake());
}

// Holds a generation open, cancels its job from the phone, and then shows that the late answer is
// dropped and that the worker takes the next job without a long wait.
TEST_P(HeadlessCompanionEndToEndTest, ARunningJobCancelledByThePhoneLeavesNoResultAndTheNextJobRunsAtOnce)
{
    const auto engine = prepareEngine(true);
    companion->start();
    pairPhone();

    const QUuid first = Uuid::random();
    ASSERT_EQ(submit(first).exitCode, 0);
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->isHeld(); }, 60));
    // Taken while the first job is held; the time until the second job reaches the engine is
    // measured from here.
    const double offsetAtHold = clock.offset();
    ASSERT_TRUE(
        companion->advanceUntil([&] { return companion->worker().macState() == QStringLiteral("running"); }, 10));
    // A plain wait of one second more than the heartbeat's pause, so that at least one heartbeat
    // falls due while the job is still running.
    companion->advanceUntil([] { return false; }, CompanionSession::heartbeatPause.count() + 1);
    const PhoneProcess::Result running = show(first);
    EXPECT_EQ(stateOf(running), QStringLiteral("running"));
    bool statusRunning = false;
    for (const JsonValue& status : running.all("status")) {
        // The phone may show statuses of several Macs, so just the one with this companion's id
        // counts.
        if (uuidOf(status["status"]["_0"]["macID"]) == companion->macID())
            statusRunning = status["status"]["_0"]["stateRaw"] == "running";
    }
    EXPECT_TRUE(statusRunning) << running.standardOutput.toStdString();

    const PhoneProcess::Result cancelled
        = run({QStringLiteral("cancel"), QStringLiteral("--bookmark"), Uuid::text(first)});
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.standardError.toStdString();
    // The held generation ends with an answer; the cancelled job takes none of it.
    engine->hold = false;
    // `hold` is cleared before the release, so that the second job is answered at once and not
    // held in its turn.
    engine->release();
    ASSERT_TRUE(companion->advanceUntil([&] { return !companion->worker().isRunning(); }, 30));

    const QUuid second = Uuid::random();
    ASSERT_EQ(submit(second).exitCode, 0);
    // The engine counts requests from the start: the held job was the first, so 2 means the second
    // job has arrived.
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == 2; }, 40));
    // Harness time, not real time. The span includes the heartbeat wait, the cancellation and the
    // second submission, and still has to stay under a minute.
    EXPECT_LT(clock.offset() - offsetAtHold, 60);
    ASSERT_TRUE(companion->advanceUntil(
        [&] { return companion->worker().stateKey() == QStringLiteral("companion.worker.completed"); }, 30));

    const PhoneProcess::Result firstShown = show(first);
    // Progress and the stored job must both say cancelled, and no result may exist although the
    // engine did produce an answer.
    EXPECT_EQ(stateOf(firstShown), QStringLiteral("cancelled"));
    EXPECT_EQ((*firstShown.first("job"))["job"]["_0"]["state"], "cancelled");
    EXPECT_FALSE(firstShown.first("result"));
    EXPECT_EQ(stateOf(show(second)), QStringLiteral("completed"));
    // A cancellation by the phone is not recorded as a failure.
    EXPECT_TRUE(companion->worker().failures().records().empty());
}

// Shares the same article twice, first with a captured text and then by address alone. Counting
// the article server's requests tells which of the two sources the Mac used.
TEST_P(HeadlessCompanionEndToEndTest, SharedIntakesBecomeJobsFromTheFetchedPageOrAnAdoptableCapture)
{
    const auto engine = prepareEngine();
    companion->start();
    const QUuid phoneID = pairPhone();
    // Switched on before sharing, so that the shared pages below turn into jobs without a further
    // command from the phone.
    ASSERT_EQ(run({QStringLiteral("set-automatic"), QStringLiteral("on")}).exitCode, 0);
    const auto share = shareClient(phoneID);
    // The phone shares only after the Mac's capability is in its zone. Each try is a cloud call,
    // so time moves in steps of 5 s.
    ASSERT_TRUE(companion->advanceUntil(
        [&] { return awaitTask(share->capability(companion->macID(), {})).has_value(); }, 60, 5));

    // A capture good enough to stand in for the page: no request reaches the server.
    JsonValue capture
        = SharedPageCapture(server.articleURL(), std::nullopt, QStringLiteral("A lasting battery"), std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, ArticleServer::articleText(),
                            [] {
                                // The blocks are the same text cut at its blank lines, so that the
                                // capture's text and blocks agree.
                                std::vector<QString> blocks;
                                for (const QString& paragraph :
                                     ArticleServer::articleText().split(QStringLiteral("\n\n")))
                                    blocks.push_back(paragraph);
                                return blocks;
                            }())
              .toJson();
    const QString captureFile = scratch.file(QStringLiteral("capture.json"));
    FileSystem::writeAtomically(captureFile, Json::write(capture));
    const QUuid captured = Uuid::random();
    const PhoneProcess::Result sharedCapture
        = run({QStringLiteral("share"), QStringLiteral("--bookmark"), Uuid::text(captured), QStringLiteral("--url"),
               server.articleURL(), QStringLiteral("--title"), QStringLiteral("A lasting battery"),
               QStringLiteral("--capture"), captureFile});
    ASSERT_EQ(sharedCapture.exitCode, 0) << sharedCapture.standardError.toStdString();
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == 1; }, 60));
    // The request count rises when generation begins; the result is written after that, so the
    // worker has to come to rest before the phone looks.
    ASSERT_TRUE(companion->advanceUntil([&] { return !companion->worker().isRunning(); }, 10));
    const PhoneProcess::Result adopted = show(captured);
    EXPECT_EQ(stateOf(adopted), QStringLiteral("completed")) << adopted.standardOutput.toStdString();
    // Names the source that was taken, and together with the server's empty request list shows
    // that the page was not fetched.
    EXPECT_EQ((*adopted.first("head"))["head"]["_0"]["intakeResolution"]["origin"], "safariCapture");
    EXPECT_TRUE(server.requests().empty());

    // URL only: the Mac fetches the page; the phone sees the fetch while the server holds it.
    server.hold();
    // The server is already holding when the share is made, so the fetch cannot finish before the
    // phone has looked at it.
    const QUuid fetched = Uuid::random();
    const PhoneProcess::Result sharedURL = run({QStringLiteral("share"), QStringLiteral("--bookmark"),
                                                Uuid::text(fetched), QStringLiteral("--url"), server.articleURL()});
    ASSERT_EQ(sharedURL.exitCode, 0) << sharedURL.standardError.toStdString();
    // The intake id links the share to the job's result and to the terminal record checked at the
    // end.
    const QUuid intakeID = uuidOf(*sharedURL.first("intakeID"));
    // Once the server holds the request, the Mac is certainly inside its fetch, and the "fetching"
    // state can be checked without a race.
    ASSERT_TRUE(companion->advanceUntil([&] { return server.heldCount() == 1; }, 60));
    EXPECT_EQ(stateOf(show(fetched)), QStringLiteral("fetching"));
    server.release();
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == 2; }, 60));
    ASSERT_TRUE(companion->advanceUntil([&] { return !companion->worker().isRunning(); }, 10));
    const PhoneProcess::Result done = show(fetched);
    EXPECT_EQ(stateOf(done), QStringLiteral("completed")) << done.standardOutput.toStdString();
    ASSERT_TRUE(done.first("result"));
    EXPECT_EQ(uuidOf((*done.first("result"))["result"]["_0"]["intakeID"]), intakeID);
    EXPECT_EQ((*done.first("head"))["head"]["_0"]["intakeResolution"]["origin"], "urlFetch");
    // One request in all, for the second share: the captured page caused none, and the fetch was
    // not repeated.
    EXPECT_EQ(server.requests().size(), 1u);

    // The Mac retires the finished intake with a completed terminal.
    ASSERT_TRUE(companion->advanceUntil(
        [&] {
            // Read without a change token on each try. The id is compared as well as the reason,
            // because the captured share may have left a terminal of its own.
            const ShareCompanionChangePage page = awaitTask(share->fetchChanges(std::nullopt, {}));
            return std::any_of(page.terminals.begin(), page.terminals.end(),
                               [&](const ShareCompanionTerminal& terminal) {
                                   return terminal.intakeID == intakeID
                                       && terminal.reason == ShareCompanionTerminal::Reason::completed;
                               });
        },
        60, 5));
    EXPECT_TRUE(companion->worker().failures().records().empty());
}

// Cancels at two early points: a job still waiting behind another one, and an intake whose page is
// still being fetched. In both cases the engine must see no request beyond the first job's.
TEST_P(HeadlessCompanionEndToEndTest, RequestsCancelledBeforeTheMacGetsToThemLeaveNoWork)
{
    const auto engine = prepareEngine(true);
    companion->start();
    const QUuid phoneID = pairPhone();

    // A job queued while the Mac is busy, and cancelled before it is free.
    const QUuid busy = Uuid::random();
    ASSERT_EQ(submit(busy).exitCode, 0);
    // From here the worker is occupied, so the next job can only wait.
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->isHeld(); }, 60));
    const QUuid waiting = Uuid::random();
    ASSERT_EQ(submit(waiting).exitCode, 0);
    // Cancelled while the first job is still held, so the cancellation is in the cloud before the
    // worker becomes free.
    ASSERT_EQ(run({QStringLiteral("cancel"), QStringLiteral("--bookmark"), Uuid::text(waiting)}).exitCode, 0);
    engine->hold = false;
    engine->release();
    ASSERT_TRUE(companion->advanceUntil([&] { return !companion->worker().isRunning(); }, 30));
    // 20 steps of 2 s with nothing to wait for: time enough for a wrongly kept job to reach the
    // engine, which the next line would show.
    companion->advanceUntil([] { return false; }, 40, 2);
    EXPECT_EQ(engine->requests.size(), 1u);
    const PhoneProcess::Result cancelledJob = show(waiting);
    EXPECT_EQ(stateOf(cancelledJob), QStringLiteral("cancelled"));
    EXPECT_EQ((*cancelledJob.first("job"))["job"]["_0"]["state"], "cancelled");
    // A missing claim shows that the Mac did not take the job on at all, which the cancelled state
    // alone would not tell.
    EXPECT_FALSE((*cancelledJob.first("job"))["job"]["_0"].contains("claim"));
    EXPECT_FALSE(cancelledJob.first("result"));

    // An intake cancelled while the Mac fetches its page.
    ASSERT_EQ(run({QStringLiteral("set-automatic"), QStringLiteral("on")}).exitCode, 0);
    const auto share = shareClient(phoneID);
    // Sharing waits for the Mac's capability, as in the other intake tests.
    ASSERT_TRUE(companion->advanceUntil(
        [&] { return awaitTask(share->capability(companion->macID(), {})).has_value(); }, 60, 5));
    server.hold();
    const QUuid shared = Uuid::random();
    ASSERT_EQ(run({QStringLiteral("share"), QStringLiteral("--bookmark"), Uuid::text(shared), QStringLiteral("--url"),
                   server.articleURL()})
                  .exitCode,
              0);
    // The Mac is now in the middle of the fetch, so the cancellation that follows meets an intake
    // already being worked on.
    ASSERT_TRUE(companion->advanceUntil([&] { return server.heldCount() == 1; }, 60));
    const PhoneProcess::Result cancelled
        = run({QStringLiteral("cancel"), QStringLiteral("--bookmark"), Uuid::text(shared)});
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.standardError.toStdString();
    // The page arrives after the cancellation. The wait that follows gives the Mac time to finish
    // the fetch and to make a job of it by mistake.
    server.release();
    companion->advanceUntil([] { return false; }, 40, 2);
    const PhoneProcess::Result after = show(shared);
    EXPECT_EQ(stateOf(after), QStringLiteral("cancelled")) << after.standardOutput.toStdString();
    ASSERT_TRUE(after.first("head"));
    // The head record keeps the cancellation, while no job record exists, so the intake ended
    // before it was handed on.
    EXPECT_EQ((*after.first("head"))["head"]["_0"]["cancelled"], true);
    EXPECT_FALSE(after.first("job"));
    // Still the one request of the busy job, counted over the whole test.
    EXPECT_EQ(engine->requests.size(), 1u);
    EXPECT_TRUE(companion->worker().failures().records().empty());
}

// Puts a broken intake beside a good one and a text job. The text job must go through, the good
// intake has to wait, and deleting the broken record must be enough to set it free.
TEST_P(HeadlessCompanionEndToEndTest, AMalformedIntakeStopsIntakesOnlyUntilItIsDeleted)
{
    const auto engine = prepareEngine();
    companion->start();
    const QUuid phoneID = pairPhone();
    ASSERT_EQ(run({QStringLiteral("set-automatic"), QStringLiteral("on")}).exitCode, 0);
    const auto share = shareClient(phoneID);
    ASSERT_TRUE(companion->advanceUntil(
        [&] { return awaitTask(share->capability(companion->macID(), {})).has_value(); }, 60, 5));

    // The name has the form of a real intake's, but the payload {} is JSON without any content.
    // Base64 carries the bytes on the command line.
    const QString bad = QStringLiteral("intake-") + Uuid::text(Uuid::random());
    ASSERT_EQ(run({QStringLiteral("inject"), QStringLiteral("--intake"), bad, QStringLiteral("--field"),
                   QStringLiteral("schema=int64:1"), QStringLiteral("--field"),
                   QStringLiteral("payload=bytes:") + QString::fromLatin1(QByteArray("{}").toBase64())})
                  .exitCode,
              0);
    // A valid share, written while the broken record lies in the same zone.
    const QUuid shared = Uuid::random();
    ASSERT_EQ(run({QStringLiteral("share"), QStringLiteral("--bookmark"), Uuid::text(shared), QStringLiteral("--url"),
                   server.articleURL()})
                  .exitCode,
              0);
    // A text job does not come by way of an intake, and serves as proof that the rest of the
    // phone's work goes on.
    const QUuid text = Uuid::random();
    ASSERT_EQ(submit(text).exitCode, 0);
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == 1; }, 60));
    // Waiting on after the text job shows that the good share is held back and not merely slower.
    companion->advanceUntil([] { return false; }, 40, 2);
    EXPECT_EQ(engine->requests.size(), 1u);  // the text job only
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(stateOf(show(text)), QStringLiteral("completed"));
    EXPECT_EQ(stateOf(show(shared)), QStringLiteral("intakeWaiting"));

    // The phone takes the record out under the same name; nothing is restarted or reset on the
    // Mac's side.
    ASSERT_EQ(run({QStringLiteral("inject"), QStringLiteral("--intake"), bad, QStringLiteral("--delete")}).exitCode, 0);
    // The limit is wide, 120 steps of 5 s, because the Mac may be some way into a pause between
    // tries. The second request is the share that waited.
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == 2; }, 600, 5));
    EXPECT_EQ(server.requests().size(), 1u);
}

// A malformed record in phone A's zone fails A's rounds only; phone B is served meanwhile, and A
// recovers once the record is gone.
TEST_P(HeadlessCompanionEndToEndTest, AMalformedJobStopsOnlyItsPhoneUntilItIsDeleted)
{
    // The engine answers at once and serves both phones, so its request count grows with the jobs
    // of either one.
    const auto engine = prepareEngine();
    companion->start();
    const QUuid phoneA = pairPhone();
    const std::unique_ptr<PhoneProcess> phoneB = makePhone(QStringLiteral("phoneB"));
    // The counterpart of run() for the second phone, which needs the current offset before each
    // command just the same.
    auto runB = [&](const QStringList& arguments) {
        phoneB->setTimeOffset(clock.offset());
        return phoneB->run(arguments);
    };
    ASSERT_EQ(runB({QStringLiteral("init"), QStringLiteral("--name"), QStringLiteral("Phone B")}).exitCode, 0);
    ASSERT_EQ(runB({QStringLiteral("publish-context")}).exitCode, 0);
    // The code comes from a challenge renewed for this phone, after phone A has paired with an
    // earlier one.
    ASSERT_EQ(runB({QStringLiteral("pair"), QStringLiteral("--code"), companion->renewPairing().pairingChallenge->code})
                  .exitCode,
              0);
    // Both phones need a session on the Mac before one of them is disturbed, or the checks on
    // phone B would prove nothing.
    ASSERT_TRUE(companion->advanceUntil([&] { return companion->session().macClientSessions().size() == 2; }, 60));

    // A job the phone itself refuses to write never reaches the zone or the Mac.
    const std::map<QString, QByteArray> zoneBefore = zone();
    // The file holds just spaces and a line break, so there is text in it but nothing to
    // summarize.
    const QString blank = scratch.file(QStringLiteral("blank.txt"));
    FileSystem::writeAtomically(blank, QByteArray("   \n "));
    const PhoneProcess::Result refused
        = run({QStringLiteral("submit"), QStringLiteral("--bookmark"), Uuid::text(Uuid::random()),
               QStringLiteral("--url"), QStringLiteral("https://news.example/blank"), QStringLiteral("--title"),
               QStringLiteral("Blank"), QStringLiteral("--text-file"), blank});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.errorName(), "CompanionTransportFailure.invalidRecord");
    // The names and payloads of the whole zone are compared, so neither a new record nor a changed
    // one goes unnoticed.
    EXPECT_EQ(zone(), zoneBefore);

    // A valid job of A's, as the phone encodes it, to edit.
    const PhoneProcess::Result firstA = submit(Uuid::random());
    ASSERT_EQ(firstA.exitCode, 0);
    ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == 1; }, 60));
    // Taken from a job that has already run, and copied for each case, so an edit in one case does
    // not reach the next.
    const JsonValue valid = (*firstA.first("job"))["job"]["_0"];

    struct Case {
        const char* name;
        // Works on references: a case can spoil the payload, the record's name, or the agreement
        // between the two.
        std::function<void(JsonValue&, QUuid&)> edit;  // the payload and the record's request id
    };
    const std::vector<Case> cases{
        {"upper-case fingerprint",
         [](JsonValue& job, QUuid&) {
             // Both copies of the fingerprint get the same upper-case text, so they still agree
             // and the letter case is the one thing wrong.
             const std::string upper
                 = QString::fromStdString(job["fingerprint"].get<std::string>()).toUpper().toStdString();
             job["fingerprint"] = upper;
             job["input"]["fingerprint"] = upper;
         }},
        {"8001 characters", [](JsonValue& job, QUuid&) { job["input"]["text"] = std::string(8001, 'a'); }},
        {"name not matching payload", [](JsonValue&, QUuid& name) { name = Uuid::random(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue job = valid;
        // A new id each time, so the record is not taken for the finished job or for an earlier
        // case's.
        const QUuid request = Uuid::random();
        job["requestID"] = Uuid::text(request).toStdString();
        // Name and payload start with the same id; the third case breaks that by giving the record
        // another name.
        QUuid name = request;
        c.edit(job, name);
        const QString file = scratch.file(QStringLiteral("bad.json"));
        FileSystem::writeAtomically(
            file, Json::write(JsonObjectBuilder().set("job", JsonObjectBuilder().set("_0", job).build()).build()));
        // Built after the edit, so that a changed name takes effect. The key is needed again to
        // delete the record.
        const QString key = QStringLiteral("job-") + Uuid::text(name);
        ASSERT_EQ(run({QStringLiteral("inject"), QStringLiteral("--companion"), key, QStringLiteral("--payload"), file})
                      .exitCode,
                  0);

        // Found by device id, as the order of the sessions says nothing about which phone each
        // belongs to.
        std::shared_ptr<CompanionSession> sessionA;
        for (const auto& session : companion->session().macClientSessions()) {
            if (session->clientDeviceIDOverride() == phoneA)
                sessionA = session;
        }
        ASSERT_TRUE(sessionA);
        // The session must have met the bad record before the snapshot is taken, or the later
        // comparison would cover a round that still went well.
        ASSERT_TRUE(companion->advanceUntil(
            [&] { return sessionA->messageKey() == QStringLiteral("companion.retryLater"); }, 60))
            << sessionA->messageKey().toStdString();
        ASSERT_TRUE(sessionA->binding());
        // The cached page with its change token, as it stands after the first failure. Later
        // failing rounds must leave both as they are.
        const CompanionCachedPage snapshotA = sessionA->binding()->store->cache();
        // Read through phone B, as its view of the Mac's status is the one that has to go on
        // changing.
        const double publishedBefore = lastResponseAt(runB({QStringLiteral("show")}), companion->macID());

        // Phone B is served while A's rounds keep failing, and the Mac's status goes on.
        const std::size_t served = engine->requests.size();
        // `served` is read afresh in each case: it is 1 in the first case, where B's job makes 2
        // and A's new job 3, then 3 and 5 in the next two.
        const QUuid bookmarkB = Uuid::random();
        ASSERT_EQ(
            runB({QStringLiteral("submit"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB),
                  QStringLiteral("--url"), QStringLiteral("https://news.example/b"), QStringLiteral("--title"),
                  QStringLiteral("B"), QStringLiteral("--text-file"), scratch.file(QStringLiteral("article.txt"))})
                .exitCode,
            0);
        ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == served + 1; }, 60));
        // Lasts 5 s longer than the publisher's throttle, so that a newer status can be published
        // within the wait.
        companion->advanceUntil([] { return false; }, CompanionStatusPublisher::throttleInterval + 5, 2);
        EXPECT_EQ(sessionA->messageKey(), QStringLiteral("companion.retryLater"));
        const CompanionCachedPage laterA = sessionA->binding()->store->cache();
        EXPECT_EQ(laterA.token, snapshotA.token) << "A's change token does not move past the refused page";
        EXPECT_EQ(laterA, snapshotA) << "A's cached records are unchanged";
        const PhoneProcess::Result shownB
            = runB({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)});
        EXPECT_EQ(stateOf(shownB), QStringLiteral("completed"));
        // Strictly later than before, so a status left over from before the wait does not pass.
        EXPECT_GT(lastResponseAt(shownB, companion->macID()), publishedBefore) << "the status keeps publishing";

        ASSERT_EQ(
            run({QStringLiteral("inject"), QStringLiteral("--companion"), key, QStringLiteral("--delete")}).exitCode,
            0);
        ASSERT_EQ(submit(Uuid::random()).exitCode, 0);
        // Phone B's job and phone A's new one make two more. The limit of 600 s leaves room for a
        // pause between tries that has grown during the failures.
        ASSERT_TRUE(companion->advanceUntil([&] { return engine->requests.size() == served + 2; }, 600, 5));
        // Recovery is complete only when A's session has dropped the retry message as well, which
        // also lets the next case wait for it anew.
        ASSERT_TRUE(companion->advanceUntil(
            [&] { return sessionA->messageKey() != QStringLiteral("companion.retryLater"); }, 60));
    }
}

// Not a test: the companion's time per job apart from generation (an engine answering at once),
// as one round of the primary session that brings a phone's job in and writes its result: the own
// sync pass, the listing, the phone's round with its intake steps, hand-offs and worker pass.
// Median of 20 jobs. Run with --gtest_also_run_disabled_tests --gtest_filter=*Benchmark*.
TEST_P(HeadlessCompanionEndToEndTest, DISABLED_CompanionTimePerJobThroughTheSessionBenchmark)
{
    // The engine's answer costs next to nothing, so the figures are the companion's own time.
    const auto engine = prepareEngine();
    // No loops: every round runs here, one per job, so that each is timed alone.
    CompanionSession& session = companion->session();
    const auto round = [&] {
        const CompanionSession::Task task = session.refresh();
        awaitTask(task.value(), std::chrono::seconds(60));
    };
    // start() is not called here, so the session gets a round by hand before pairing, which waits
    // for it to be connected. The round after pairing brings in the phone's session.
    round();
    pairPhone();
    round();
    ASSERT_EQ(session.macClientSessions().size(), 1u);
    // Wall time, and the main thread's processor time, which the machine's load disturbs less.
    std::vector<double> wall;
    std::vector<double> processor;
    // The longest time the event loop did not turn during each round.
    std::vector<double> stalls;
    MainThreadStallProbe probe(SystemMonotonicClock::suspending(), std::chrono::milliseconds(1));
    probe.start();
    const auto threadTime = [] {
        // Counts the calling thread's processor time alone, in milliseconds: 1 s and 500,000,000
        // ns give 1500. Work on other threads shows in the wall figures but not here.
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    for (int job = 0; job < 20; ++job) {
        // The phone's own process runs before the timers start, so its time is not counted.
        ASSERT_EQ(submit(Uuid::random()).exitCode, 0);
        QElapsedTimer timer;
        const double started = threadTime();
        timer.start();
        probe.reset();
        round();
        // A tick by hand right after the round, so that a stall reaching to its very end is
        // counted before the figure is read.
        probe.tick();
        stalls.push_back(double(probe.longestStall().count()) / 1e6);
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        processor.push_back(threadTime() - started);
        // The round must have brought in exactly this one job, or its time would belong to none or
        // to several.
        ASSERT_EQ(engine->requests.size(), std::size_t(job + 1));
        // Rounds follow one another after the sync loop's pause, as in the app.
        clock.advance(CompanionSession::syncPause.count());
    }
    // Takes the figures by value, since it sorts them. With 20 jobs the median is the mean of the
    // 10th and 11th, at indices 9 and 10, so another number of jobs needs other indices.
    const auto report = [](const char* what, std::vector<double> figures) {
        std::sort(figures.begin(), figures.end());
        std::printf("companion time per job without generation, through the session, %s: median %.1f ms, min %.1f "
                    "ms, max %.1f ms (goal 50 ms)\n",
                    what, (figures[9] + figures[10]) / 2, figures.front(), figures.back());
    };
    report("wall", wall);
    report("main thread", processor);
    std::sort(stalls.begin(), stalls.end());
    std::printf("longest main-thread stall in a round: median %.1f ms, max %.1f ms (goal 50 ms)\n",
                (stalls[9] + stalls[10]) / 2, stalls.back());
}

// Each test runs once per arrangement. The second one starts a PostgreSQL server of its own for
// each test.
INSTANTIATE_TEST_SUITE_P(Machines, HeadlessCompanionEndToEndTest,
                         ::testing::Values(Machines::oneHome, Machines::twoOnAServer),
                         [](const ::testing::TestParamInfo<Machines>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must differ from each other.
                             return info.param == Machines::oneHome ? "OneHome" : "TwoMachinesOnAServer";
                         });

}  // namespace
}  // namespace pellora::test
