#include "tests/fixtures/PelloraKit/CompanionCloudFixture.h"
#include "tests/fixtures/PelloraMac/CompanionWorkerFixture.h"

#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"
#include "tests/support/PhoneProcess.h"
#include "tools/phone-simulator/OffsetClock.h"

#include <QDir>
#include <QDirIterator>

namespace pellora::test {
namespace {

const QUuid bookmarkB = uuid("B0B0B0B0-0000-4000-8000-0000000000B0");
const QUuid bookmarkC = uuid("C0C0C0C0-0000-4000-8000-0000000000C0");

// The value must be a string holding a valid UUID, as the parse result is dereferenced directly.
QUuid uuidOf(const JsonValue& value)
{
    return *Uuid::parse(QString::fromStdString(value.get<std::string>()));
}

// Every file below `directory`, relative to it.
QStringList filesBelow(const QString& directory)
{
    QStringList files;
    // Hidden files count too, since programs often keep their settings in dot files. Directories
    // are walked but not listed, so an empty one adds nothing.
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(directory).relativeFilePath(it.next()));
    return files;
}

// The phone as a process on the stand-in of CompanionCloudFixture, and the Mac's side in this test:
// its status publisher on the listing transport, a sync service for the phone, and the worker.
class PhoneSimulatorTest : public CompanionCloudFixture {
protected:
    void SetUp() override
    {
        CompanionCloudFixture::SetUp();
        home = scratch.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        // The phone inherits the test's environment, with HOME and the XDG directories moved into
        // the scratch area. The XDG variables need setting as well, because an inherited one takes
        // precedence over HOME. A stray write then lands below home, where the last tests look for
        // it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            environment.insert(QString::fromLatin1(name), home + u'/' + QString::fromLatin1(name));
        phone = std::make_unique<PhoneProcess>(
            QStringLiteral(PELLORA_PHONE_TOOL),
            QStringList{QStringLiteral("--root"), root(), QStringLiteral("--container"), containerName(),
                        QStringLiteral("--state"), scratch.path() + QStringLiteral("/phone")},
            environment);
        listing = transportFor(std::nullopt);
        listingStore = std::make_unique<CompanionLocalStore>(scratch.path() + QStringLiteral("/mac-primary"), scope());
        primary = std::make_unique<CompanionSyncService>(*listing, *listingStore, macClock, monotonic);
    }

    void TearDown() override
    {
        // The worker goes first, and the event loop then gets ten turns for work already queued
        // while the stores and transports still exist.
        worker.reset();
        spinTurns(10);
    }

    PhoneProcess::Result run(const QStringList& arguments) { return phone->run(arguments); }

    // init and publish-context; the phone's id.
    QUuid initPhone(const QString& name = QStringLiteral("Test Phone"))
    {
        const PhoneProcess::Result init = run({QStringLiteral("init"), QStringLiteral("--name"), name});
        // EXPECT is used because ASSERT needs a function that returns void; the helpers below that
        // return a value do the same.
        EXPECT_EQ(init.exitCode, 0) << init.standardError.toStdString();
        const QUuid id = uuidOf((*init.first("deviceContext"))["client"]["id"]);
        const PhoneProcess::Result published = run({QStringLiteral("publish-context")});
        EXPECT_EQ(published.exitCode, 0) << published.standardError.toStdString();
        return id;
    }

    // Publishes the Mac as ready. The returned status carries the pairing challenge, with a code
    // for typing and a nonce for the QR payload.
    CompanionStatus offerPairing()
    {
        return awaitTask(primary->updateControl(macA, QStringLiteral("Study Mac"), QStringLiteral("ready"), {}));
    }

    // A paired phone with the Mac's sync service for it.
    QUuid pairPhone()
    {
        // The challenge has to be offered before the pair command, which redeems its code. The
        // Mac's transport is then bound to the new phone's id, with a store of its own beside the
        // one used for publishing the status.
        const QUuid id = initPhone();
        const CompanionStatus status = offerPairing();
        const PhoneProcess::Result paired
            = run({QStringLiteral("pair"), QStringLiteral("--code"), status.pairingChallenge->code});
        EXPECT_EQ(paired.exitCode, 0) << paired.standardError.toStdString();
        macTransport = transportFor(id);
        macStore = std::make_unique<CompanionLocalStore>(scratch.path() + QStringLiteral("/mac-phone"), scope());
        macSync = std::make_unique<CompanionSyncService>(*macTransport, *macStore, macClock, monotonic);
        return id;
    }

    PhoneProcess::Result submit(const QUuid& bookmark, const QString& text = QString(400, u'a'))
    {
        // The counter gives each submission its own file: article-1.txt, then article-2.txt. The
        // last test accepts files by this prefix.
        const QString file = scratch.file(QStringLiteral("article-%1.txt").arg(++files));
        FileSystem::writeAtomically(file, text.toUtf8());
        return run({QStringLiteral("submit"), QStringLiteral("--bookmark"), Uuid::text(bookmark),
                    QStringLiteral("--url"), QStringLiteral("https://example.com/a"), QStringLiteral("--title"),
                    QStringLiteral("An article"), QStringLiteral("--text-file"), file});
    }

    // A false result ends this helper but not the test that called it. An exception from the sync
    // passes through to the caller, which the test with injected records relies on.
    void macSyncs() { ASSERT_TRUE(awaitTask(macSync->sync(macClock.now(), {}, {}))); }

    // The worker of WorkerFixture, ready, over the real sync service for the phone.
    void workerPass()
    {
        // The worker is made once and reused by later passes. The Mac's id goes into the defaults
        // before the worker is built from them, so that it acts as the Mac the phone paired with.
        if (!worker) {
            defaults = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
            defaults->set(QString::fromLatin1(CompanionMacWorker::macIDKey), Uuid::text(macA));
            worker = std::make_unique<CompanionMacWorker>(
                true, false, defaults, [] { return SystemModelAvailability::available; }, macClock, monotonic, power,
                thermal, locale);
            worker->setModel(CompanionSummaryModel::downloaded(modelDescriptor()));
            worker->setEngine(engine);
            worker->setModelReady(true);
            worker->setPaused(false);
            worker->setDiagnostics(
                CompanionWorkerDiagnostics{recorder, &Logging::category(QStringLiteral("Companion"))});
        }
        // The sync brings the phone's jobs into macStore, from which the worker takes them;
        // without it a job submitted since the last pass would not be seen.
        macSyncs();
        awaitTask(worker->process(*macSync, *macStore, nullptr));
    }

    // Every record of the companion zone, by name, past every codec.
    std::map<QString, QByteArray> zone()
    {
        std::map<QString, QByteArray> records;
        // With no previous token the changes run from the start of the zone. Changes without a
        // record are left out, and a record without payload bytes maps to an empty value.
        // Comparing two such maps shows whether a command altered the zone's payloads.
        const CloudZoneChanges changes
            = wait(db().fetchZoneChanges(CompanionCloudCodec::zoneID(), std::nullopt, 1000, {}));
        for (const auto& change : changes.changedRecords) {
            if (const auto& record = change.record())
                records[record->recordID().recordName] = record->bytesField(QStringLiteral("payload")).value_or("");
        }
        return records;
    }

    QString home;
    std::unique_ptr<PhoneProcess> phone;
    // Members are destroyed in reverse order, so the clocks, stores and transports are declared
    // before the services built from them, and the worker after its defaults, sources, engine and
    // recorder.
    OffsetClock macClock;
    ManualMonotonicClock monotonic;
    std::unique_ptr<CompanionCloudTransport> listing;
    std::unique_ptr<CompanionLocalStore> listingStore;
    std::unique_ptr<CompanionSyncService> primary;
    std::unique_ptr<CompanionCloudTransport> macTransport;
    std::unique_ptr<CompanionLocalStore> macStore;
    std::unique_ptr<CompanionSyncService> macSync;

    std::shared_ptr<TypedDefaults> defaults;
    FakePowerSource power;
    FakeThermalStateSource thermal;
    FixedLocaleProvider locale{Locale::fromIdentifier(QStringLiteral("en_US")), {QStringLiteral("en-US")}};
    // The canned answer names the news category in English, the language of the fixed locale, so
    // that the worker can map it back to the built-in category id which the completion test
    // expects.
    std::shared_ptr<HoldableEngine> engine = [] {
        auto made = std::make_shared<HoldableEngine>();
        made->answer = summaryIn(
            BuiltInCategory::localizedName(BookmarkCategory::news, Locale::fromIdentifier(QStringLiteral("en"))));
        return made;
    }();
    std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
    std::unique_ptr<CompanionMacWorker> worker;
    int files = 0;
};

TEST_F(PhoneSimulatorTest, PairsByQrPayloadOrTypedCodeAndTheMacListsThePhone)
{
    for (const bool byCode : {false, true}) {
        SCOPED_TRACE(byCode ? "typed code" : "QR payload");
        // The second round needs a phone that is not paired yet, so the state is deleted and init
        // creates a new phone. The challenge is offered anew as well, since the first round used
        // its own up.
        QDir(scratch.path() + QStringLiteral("/phone")).removeRecursively();
        const QUuid id = initPhone();
        const CompanionStatus status = offerPairing();
        const QString qr
            = CompanionPairingQR{macA, *status.displayName, status.pairingChallenge->nonce}.payloadString();
        const QStringList pairing = byCode ? QStringList{QStringLiteral("--code"), status.pairingChallenge->code}
                                           : QStringList{QStringLiteral("--qr"), qr};
        const PhoneProcess::Result paired = run(QStringList{QStringLiteral("pair")} + pairing);
        ASSERT_EQ(paired.exitCode, 0) << paired.standardError.toStdString();
        EXPECT_EQ(uuidOf((*paired.first("paired"))["macID"]), macA);

        const std::vector<CompanionRegisteredClient> clients = awaitTask(listing->registeredClients(macA, {}));
        EXPECT_TRUE(std::any_of(clients.begin(), clients.end(), [&](const auto& client) { return client.id == id; }));

        // The challenge is used up.
        const PhoneProcess::Result again = run(QStringList{QStringLiteral("pair")} + pairing);
        EXPECT_EQ(again.exitCode, 3);
        EXPECT_TRUE(again.errorName().startsWith("CompanionPairingFailure.")) << again.errorName().toStdString();
    }
}

TEST_F(PhoneSimulatorTest, ASubmittedJobIsCompletedByTheWorkerAndTheWaitingPhoneSeesIt)
{
    const QUuid phoneID = pairPhone();
    const PhoneProcess::Result submitted = submit(bookmarkB);
    ASSERT_EQ(submitted.exitCode, 0) << submitted.standardError.toStdString();
    const QUuid request = uuidOf(*submitted.first("requestID"));

    const PhoneProcess::Result queued
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)});
    ASSERT_EQ(queued.exitCode, 0);
    EXPECT_EQ((*queued.first("progress"))["state"], "queued");
    EXPECT_EQ(uuidOf((*queued.first("progress"))["requestID"]), request);

    // start returns while the phone is still waiting, so the worker pass below completes the job
    // during the wait. With run in its place the test would be stuck here, because the state
    // cannot change before that pass.
    const std::unique_ptr<QProcess> waiting
        = phone->start({QStringLiteral("wait"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB),
                        QStringLiteral("--state"), QStringLiteral("completed")});
    workerPass();
    const PhoneProcess::Result completed = PhoneProcess::finish(*waiting);
    ASSERT_EQ(completed.exitCode, 0) << completed.standardError.toStdString();
    EXPECT_EQ((*completed.first("progress"))["state"], "completed");

    ASSERT_EQ(engine->requests.size(), 1u);
    const PhoneProcess::Result shown
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)});
    // The record holds its case name and below that _0 with the content, hence the two steps into
    // it.
    const JsonValue result = (*shown.first("result"))["result"]["_0"];
    EXPECT_EQ(uuidOf(result["requestID"]), request);
    EXPECT_EQ(uuidOf(result["clientDeviceID"]), phoneID);
    EXPECT_EQ(uuidOf(result["category"]["id"]), BuiltInCategory::id(BookmarkCategory::news));
    EXPECT_EQ(result["text"], "Short.");
    EXPECT_EQ((*shown.first("job"))["job"]["_0"]["state"], "completed");
}

TEST_F(PhoneSimulatorTest, HelpListsTheCommandsAndAnInvalidContextIsARecordError)
{
    const PhoneProcess::Result help
        = PhoneProcess(QStringLiteral(PELLORA_PHONE_TOOL), {}, {}).run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.standardError.toStdString();
    for (const char* named : {"init --name", "pair (--qr TEXT | --code CODE)", "submit", "wait", "--state DIR"})
        EXPECT_TRUE(help.standardOutput.contains(named)) << named << "\n" << help.standardOutput.toStdString();

    // A language too long for a device context.
    const PhoneProcess::Result init = run({QStringLiteral("init"), QStringLiteral("--name"), QStringLiteral("Phone"),
                                           QStringLiteral("--language"), QString(40, u'x')});
    // The command line itself is well formed, so the exit code is 3 for a record that cannot be
    // made and not 2 for a usage error.
    EXPECT_EQ(init.exitCode, 3) << init.standardError.toStdString();
    EXPECT_EQ(init.errorName(), "CompanionTransportFailure.invalidRecord") << init.standardError.toStdString();
}

TEST_F(PhoneSimulatorTest, CommandsThatChangeNothingAreReportedAsNotWritten)
{
    initPhone();
    EXPECT_EQ(run({QStringLiteral("publish-context")}).exitCode, 3);
    EXPECT_EQ(submit(bookmarkB).errorName(), "PhoneSimulatorError.notPaired");
    EXPECT_EQ(run({QStringLiteral("disconnect")}).errorName(), "PhoneSimulatorError.notPaired");

    struct Step {
        QStringList arguments;
        int exitCode;
    };
    // Repeating a setting gives 3 where the first time gave 0, so each repeat follows directly on
    // the step it repeats. The last step cancels a bookmark that was not submitted.
    const std::vector<Step> steps{
        {{QStringLiteral("set-automatic"), QStringLiteral("on")}, 0},
        {{QStringLiteral("set-automatic"), QStringLiteral("on")}, 3},
        {{QStringLiteral("set-language"), QStringLiteral("ja")}, 0},
        {{QStringLiteral("set-language"), QStringLiteral("ja")}, 3},
        {{QStringLiteral("set-automatic"), QStringLiteral("off")}, 0},
        {{QStringLiteral("cancel"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)}, 3},
    };
    for (const Step& step : steps) {
        const PhoneProcess::Result result = run(step.arguments);
        EXPECT_EQ(result.exitCode, step.exitCode)
            << step.arguments.join(u' ').toStdString() << ": " << result.standardError.toStdString();
    }
    const PhoneProcess::Result shown = run({QStringLiteral("show")});
    const JsonValue stored = (*shown.first("control"))["control"]["_0"];
    EXPECT_EQ(stored["language"], "ja");
    EXPECT_EQ(stored["automaticEnabled"], false);
    // The revision counts successful writes: 1 for the published context, then 2, 3 and 4. The
    // second publish, the repeats and the failed cancel leave it alone.
    EXPECT_EQ(stored["revision"], 4);  // context, on, ja, off
}

TEST_F(PhoneSimulatorTest, TimeOffsetMovesThePhonesClock)
{
    initPhone();
    phone->setTimeOffset(3600);
    // The Mac's clock is read before and after the command, so the phone's time has to fall in
    // between once shifted by 3600. If it reads 1000 before and 1002 after, automaticSince must
    // lie from 4600 up to but not including 4602.
    const Date before = macClock.now();
    const PhoneProcess::Result on = run({QStringLiteral("set-automatic"), QStringLiteral("on")});
    ASSERT_EQ(on.exitCode, 0) << on.standardError.toStdString();
    const double since = (*on.first("control"))["control"]["_0"]["automaticSince"].get<double>();
    EXPECT_GE(since, before.secondsSinceReferenceDate + 3600);
    EXPECT_LT(since, macClock.now().secondsSinceReferenceDate + 3600);
}

TEST_F(PhoneSimulatorTest, ARefusedSubmitLeavesTheZoneAndTheOutboxAlone)
{
    pairPhone();
    const std::map<QString, QByteArray> before = zone();
    // Whitespace alone does not count as text. The refusal has to come before anything is sent or
    // queued: the zone's payloads stay the same, and a later sync reports an empty outbox.
    const PhoneProcess::Result refused = submit(bookmarkB, QStringLiteral("   \n "));
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_EQ(refused.errorName(), "CompanionTransportFailure.invalidRecord");
    EXPECT_EQ(zone(), before);
    const PhoneProcess::Result synced = run({QStringLiteral("sync")});
    ASSERT_EQ(synced.exitCode, 0);
    EXPECT_EQ((*synced.first("synced"))["outbox"], 0);
}

TEST_F(PhoneSimulatorTest, CancellingAQueuedJobCancelsItForTheMac)
{
    pairPhone();
    ASSERT_EQ(submit(bookmarkB).exitCode, 0);
    const PhoneProcess::Result cancelled
        = run({QStringLiteral("cancel"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)});
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.standardError.toStdString();
    EXPECT_EQ((*cancelled.first("head"))["head"]["_0"]["cancelled"], true);

    // The job still reaches the Mac and is kept there as cancelled, but the engine gets no request
    // and there is no result. A second cancel finds no open request.
    workerPass();
    EXPECT_TRUE(engine->requests.empty());
    const CompanionCachedPage page = macStore->cache();
    ASSERT_EQ(page.jobs.size(), 1u);
    EXPECT_EQ(page.jobs[0].state, CompanionJobState::cancelled);
    EXPECT_TRUE(page.results.empty());
    const PhoneProcess::Result again
        = run({QStringLiteral("cancel"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)});
    EXPECT_EQ(again.errorName(), "PhoneSimulatorError.noRequest");
}

TEST_F(PhoneSimulatorTest, ASharedIntakeGoesOutOnlyToAMacThatTakesIntakesAndCanBeCancelled)
{
    const QUuid phoneID = pairPhone();
    const QStringList share{QStringLiteral("share"),
                            QStringLiteral("--bookmark"),
                            Uuid::text(bookmarkC),
                            QStringLiteral("--url"),
                            QStringLiteral("https://example.com/shared"),
                            QStringLiteral("--title"),
                            QStringLiteral("Shared")};
    // The two conditions are met one after the other. The share is refused with both absent and
    // with automatic mode alone, and goes out once the Mac has published its capability.
    EXPECT_EQ(run(share).errorName(), "PhoneSimulatorError.intakeNotAllowed");  // automatic mode off
    ASSERT_EQ(run({QStringLiteral("set-automatic"), QStringLiteral("on")}).exitCode, 0);
    EXPECT_EQ(run(share).errorName(), "PhoneSimulatorError.intakeNotAllowed");  // no capability yet

    // This client plays the Mac's part for this phone: it announces the intake protocol version
    // that the Mac takes, then reads what the phone has sent.
    const auto macShare = ShareCompanionCloudClient::live(*container, scope(), phoneID, macClock);
    awaitTask(macShare->publishCapability({macA, ShareCompanionCapability::intakeProtocolVersion, macClock.now()}, {}));
    const PhoneProcess::Result sent = run(share);
    ASSERT_EQ(sent.exitCode, 0) << sent.standardError.toStdString();
    const QUuid intakeID = uuidOf(*sent.first("intakeID"));

    const ShareCompanionChangePage page = awaitTask(macShare->fetchChanges(std::nullopt, {}));
    ASSERT_EQ(page.intakes.size(), 1u);
    const ShareCompanionIntake& intake = page.intakes[0];
    EXPECT_EQ(intake.id(), intakeID);
    EXPECT_EQ(intake.targetMacID(), macA);
    EXPECT_EQ(intake.deviceContext()->client.id, phoneID);
    EXPECT_EQ(intake.digest(), QString::fromStdString(sent.first("digest")->get<std::string>()));

    const PhoneProcess::Result waiting
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmarkC)});
    EXPECT_EQ((*waiting.first("progress"))["state"], "intakeWaiting");

    const PhoneProcess::Result cancelled
        = run({QStringLiteral("cancel"), QStringLiteral("--bookmark"), Uuid::text(bookmarkC)});
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.standardError.toStdString();
    // Continuing from the first page's token gives the changes since then, so the one terminal
    // found is the effect of the cancel.
    const ShareCompanionChangePage after = awaitTask(macShare->fetchChanges(page.token, {}));
    ASSERT_EQ(after.terminals.size(), 1u);
    EXPECT_EQ(after.terminals[0].intakeID, intakeID);
    EXPECT_EQ(after.terminals[0].reason, ShareCompanionTerminal::Reason::cancelled);
    const PhoneProcess::Result shown
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmarkC)});
    EXPECT_EQ((*shown.first("progress"))["state"], "cancelled");
}

TEST_F(PhoneSimulatorTest, InjectedRecordsSkipEveryCodecAndDeletingThemHeals)
{
    const QUuid phoneID = pairPhone();
    ASSERT_EQ(submit(bookmarkB).exitCode, 0);
    const PhoneProcess::Result shown
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB)});
    // A job the phone really wrote serves as the template, so the fingerprint is the one field of
    // the payload that is wrong.
    JsonValue job = (*shown.first("job"));
    job["job"]["_0"]["fingerprint"] = QString(64, u'A').toStdString();  // upper case: refused by readers
    const QString forged = scratch.file(QStringLiteral("forged.json"));
    FileSystem::writeAtomically(forged, Json::write(job));
    const QString key = QStringLiteral("job-") + Uuid::text(uuid("F0F0F0F0-0000-4000-8000-0000000000F0"));

    const PhoneProcess::Result injected
        = run({QStringLiteral("inject"), QStringLiteral("--companion"), key, QStringLiteral("--payload"), forged});
    ASSERT_EQ(injected.exitCode, 0) << injected.standardError.toStdString();
    EXPECT_EQ((*injected.first("injected"))["recordName"], CompanionCloudCodec::recordName(key, phoneID).toStdString());
    // A sync that fails must leave the token where it was. The genuine job has not been synced yet
    // either; with the token moved on, the next sync would pass it over.
    const std::optional<QByteArray> token = macStore->cache().token;
    EXPECT_EQ(transportFailureOf([&] { macSyncs(); }), failureOf(CompanionTransportFailure::Case::invalidRecord));
    EXPECT_EQ(macStore->cache().token, token);

    const PhoneProcess::Result removed
        = run({QStringLiteral("inject"), QStringLiteral("--companion"), key, QStringLiteral("--delete")});
    ASSERT_EQ(removed.exitCode, 0) << removed.standardError.toStdString();
    // The new service works on the same store and so resumes from the kept token. The single job
    // it brings in is the genuine one, held up until now by the forged record.
    macSync = std::make_unique<CompanionSyncService>(*macTransport, *macStore, macClock, monotonic);  // no back-off
    macSyncs();
    EXPECT_EQ(macStore->cache().jobs.size(), 1u);

    // Raw fields on the share-intake zone: the Mac's reader refuses the page.
    const QString name = QStringLiteral("intake-") + Uuid::text(uuid("F1F1F1F1-0000-4000-8000-0000000000F1"));
    // A field is given as name=type:value, with bytes written in Base64. The payload here is an
    // empty JSON object, which lacks what an intake needs.
    const PhoneProcess::Result raw
        = run({QStringLiteral("inject"), QStringLiteral("--intake"), name, QStringLiteral("--field"),
               QStringLiteral("schema=int64:1"), QStringLiteral("--field"),
               QStringLiteral("payload=bytes:") + QString::fromLatin1(QByteArray("{}").toBase64())});
    ASSERT_EQ(raw.exitCode, 0) << raw.standardError.toStdString();
    const auto macShare = ShareCompanionCloudClient::live(*container, scope(), phoneID, macClock);
    EXPECT_THROW(awaitTask(macShare->fetchChanges(std::nullopt, {})), ShareCompanionTransportFailure);
    // The phone's own feed fails alike; show still reports the companion zone.
    const PhoneProcess::Result shownPast = run({QStringLiteral("show")});
    EXPECT_EQ(shownPast.exitCode, 0) << shownPast.standardError.toStdString();
    EXPECT_EQ(*shownPast.first("feedError"), "ShareCompanionTransportFailure.invalidRecord");
    EXPECT_TRUE(shownPast.first("job"));
}

TEST_F(PhoneSimulatorTest, WaitGivesUpAtItsTimeout)
{
    pairPhone();
    ASSERT_EQ(submit(bookmarkB).exitCode, 0);
    // No worker pass runs here, so the job stays queued and the wait runs out. A timeout has its
    // own exit code, 5, and the last state seen is still printed.
    const PhoneProcess::Result waited
        = run({QStringLiteral("wait"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB), QStringLiteral("--state"),
               QStringLiteral("completed"), QStringLiteral("--timeout"), QStringLiteral("0.2")});
    EXPECT_EQ(waited.exitCode, 5);
    EXPECT_EQ(waited.errorName(), "PhoneSimulatorError.timedOut");
    EXPECT_EQ((*waited.first("progress"))["state"], "queued");
}

TEST_F(PhoneSimulatorTest, UsageErrorsExitWithTwo)
{
    initPhone();
    // Besides unknown names and malformed values, the rows hold a pair with neither code nor QR
    // text, a delete combined with a field, and a field type that does not exist. The phone is
    // initialised first, so a missing state is not the cause.
    const std::vector<QStringList> cases{
        {QStringLiteral("fly")},
        {QStringLiteral("submit"), QStringLiteral("--bookmark"), QStringLiteral("not-a-uuid")},
        {QStringLiteral("set-automatic"), QStringLiteral("maybe")},
        {QStringLiteral("pair")},
        {QStringLiteral("wait"), QStringLiteral("--bookmark"), Uuid::text(bookmarkB), QStringLiteral("--state"),
         QStringLiteral("done")},
        {QStringLiteral("inject"), QStringLiteral("--companion"), QStringLiteral("control"), QStringLiteral("--delete"),
         QStringLiteral("--field"), QStringLiteral("a=int64:1")},
        {QStringLiteral("inject"), QStringLiteral("--intake"), QStringLiteral("intake-X"), QStringLiteral("--field"),
         QStringLiteral("a=float:1")},
        {QStringLiteral("show"), QStringLiteral("--colour"), QStringLiteral("red")},
    };
    for (const QStringList& arguments : cases) {
        const PhoneProcess::Result result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_EQ(result.errorName(), "PhoneSimulatorError.usage") << arguments.join(u' ').toStdString();
    }
    EXPECT_TRUE(filesBelow(home).isEmpty()) << filesBelow(home).join(u' ').toStdString();
}

TEST_F(PhoneSimulatorTest, ThePhoneWritesNothingOutsideItsStateAndTheStandIn)
{
    pairPhone();
    ASSERT_EQ(submit(bookmarkB).exitCode, 0);
    ASSERT_EQ(run({QStringLiteral("show")}).exitCode, 0);
    EXPECT_TRUE(filesBelow(home).isEmpty()) << filesBelow(home).join(u' ').toStdString();
    // home is not among the accepted prefixes, so a file there fails in this loop too. If the
    // fixture itself starts to write under a new name, its prefix has to be added here.
    for (const QString& file : filesBelow(scratch.path())) {
        EXPECT_TRUE(file.startsWith(QLatin1String("phone/")) || file.startsWith(QLatin1String("mac-"))
                    || file.startsWith(containerName() + u'/') || file == QLatin1String("defaults.json")
                    || file.startsWith(QLatin1String("article-")))
            << file.toStdString();
    }
}

}  // namespace
}  // namespace pellora::test
