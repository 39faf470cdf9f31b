/*
 * Runs the companion app as a child process beside a phone played by a command-line tool, and
 * checks from both sides that pairing, a text job, a relaunch and pausing work. This process
 * shares no memory with the child, so state passes between them through the home's folders and the
 * account. That is why a test signs in and writes the settings before it launches the app. Two
 * tests pair in this process and launch afterwards; the headless one launches first and pairs
 * through the app's own command.
 */
#include "CompanionProcess.h"
#include "EndToEndHarness.h"
#include "HeadlessCompanion.h"

#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraMac/PelloraMacApp.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/AppDependencies.h"
#include "PelloraMac/Shell/AppEnvironment.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/Worker/CompanionFailureStore.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "inference/summary/SummaryLanguage.h"
#include "inference/systemmodel/CpuLanguageModelBackend.h"
#include "inference/systemmodel/SystemModelFolderSetting.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/PhoneProcess.h"
#include "tests/support/PostgresTestServer.h"
#include "tests/support/ScriptedLanguageModelBackend.h"
#include "tests/support/TestSupport.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

// The value must be a string holding a well-formed UUID, because the parse result is dereferenced
// without a check.
QUuid uuidOf(const JsonValue& value)
{
    return *Uuid::parse(QString::fromStdString(value.get<std::string>()));
}

// The companion app as the user runs it, serving a phone that was paired with it: the account is
// signed in with the account tool, the system model is the scripted fixture named by the
// standard suite's model-folder setting, and the pairing is done by the app's own root and
// controller (as the pairing page does) before the app is launched on the same home.
//
// Both in one home on the embedded backend, or the phone on a machine of its own with the account
// on a PostgreSQL server the test starts.
enum class Machines { oneHome, twoOnAServer };

class CompanionPairedProcessTest : public ::testing::TestWithParam<Machines> {
protected:
    // The phone is built here and not with the other members, because its environment and account
    // folder depend on the parameter. With one home it gets the app's environment and cloudRoot(),
    // so the test's own signIn() covers both sides.
    void SetUp() override
    {
        // Taken from the child's environment, not this process's, so that settings read or written
        // through `paths` are the ones the app uses.
        paths = StandardPaths::fromEnvironment(app.environment());
        QProcessEnvironment phoneEnvironment = app.environment();
        QString phoneRoot = cloudRoot();
        if (GetParam() == Machines::twoOnAServer) {
            // Must exist before the signIn() below, which adds the server arguments only when
            // `database` is set.
            database = std::make_unique<PostgresTestServer>();
            database->addAccount(QStringLiteral("e2e"), accountPassword);
            const QString phoneHome = scratch.path() + QStringLiteral("/phone-home");
            phoneEnvironment = machineEnvironment(phoneHome);
            phoneRoot = phoneHome + QStringLiteral("/data/pellora-cloud");
            signIn(phoneEnvironment, phoneRoot);
        }
        phone = std::make_unique<PhoneProcess>(
            QStringLiteral(PELLORA_PHONE_TOOL),
            QStringList{QStringLiteral("--root"), phoneRoot, QStringLiteral("--container"),
                        AppGroupConstants::cloudContainerIdentifier(), QStringLiteral("--state"),
                        scratch.path() + QStringLiteral("/phone")},
            phoneEnvironment);
    }

    // Lies under the child's XDG_DATA_HOME. The account tool gets it as `--root`, and so does the
    // phone when both share a home, which is how they meet in one account.
    QString cloudRoot() const { return app.dataHome() + QStringLiteral("/pellora-cloud"); }

    PhoneProcess::Result run(const QStringList& arguments)
    {
        // An exit code of -1 fails the test here, with the arguments in the message. Any other
        // code, non-zero ones included, goes back to the caller to judge.
        PhoneProcess::Result result = phone->run(arguments);
        EXPECT_NE(result.exitCode, -1) << arguments.join(u' ').toStdString();
        return result;
    }

    // Signs the home of `environment` in with the account tool: to the server's account, the
    // password on standard input, when the test has a server.
    void signIn(const QProcessEnvironment& environment, const QString& root)
    {
        QStringList arguments{QStringLiteral("--root"),      root,
                              QStringLiteral("--container"), AppGroupConstants::cloudContainerIdentifier(),
                              QStringLiteral("sign-in"),     QStringLiteral("_e2eUser")};
        if (database) {
            // The URL carries user, host, port and database but not the password. The
            // multi-argument arg() fills %1 to %4 in one pass, so a percent sign inside one value
            // is not taken for a placeholder.
            const CloudServerAddress address = database->accountAddress(QStringLiteral("e2e"));
            arguments << QStringLiteral("--server")
                      << QStringLiteral("postgresql://%1@%2:%3/%4")
                             .arg(address.user, address.host, QString::number(address.port), address.database)
                      << QStringLiteral("--ca") << address.caFile;
        }
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL), arguments);
        // QProcess buffers this line until the tool has started and closes the channel only once
        // it is written, so the tool reads one line and then end of file. The line is sent even
        // when there is no server.
        tool.write(QByteArray(accountPassword) + '\n');
        tool.closeWriteChannel();
        // False on a timeout and also when the tool could not be started, so the exit code is read
        // only from a process that has ended.
        ASSERT_TRUE(tool.waitForFinished(20000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    }
    // The app's home, in either layout. With a server this is the second sign-in to the same
    // account, after the phone's in SetUp().
    void signIn() { signIn(app.environment(), cloudRoot()); }

    // The scripted model as the system model, and a worker that runs on any power source.
    void prepareSettings(const std::string& answer)
    {
        // Beside the homes, not inside one: the app finds the model only through the folder
        // setting written below. This must therefore run before pairInProcess(), which creates its
        // backend from that setting.
        const QString folder = scratch.path() + QStringLiteral("/system-model");
        fixtures::writeScriptedModelFixture(QFile::encodeName(folder).toStdString(), answer, "qwen2");
        const auto defaults = TypedDefaults::standard(paths);
        ASSERT_TRUE(defaults->set(QString::fromLatin1(SystemModelFolderSetting::key), folder));
        ASSERT_TRUE(defaults->set(QString::fromLatin1(CompanionMacWorker::powerOnlyKey), false));
        // Fixed to English to agree with the English category name that the tests put into the
        // scripted answer.
        ASSERT_TRUE(defaults->set(QString::fromLatin1(CompanionMacWorker::summaryLanguageKey),
                                  toRaw(SummaryLanguage::english)));
    }

    // The app's root and controller on this home, paired with the phone as the pairing page does
    // it, shut down and destroyed. The Mac's id.
    QUuid pairInProcess()
    {
        // The system model as the app installs it, on the same setting.
        const InstalledDefaultBackend systemModel(awaitTask(
            CpuLanguageModelBackend::create(SystemModelFolderSetting::source(TypedDefaults::standard(paths), paths),
                                            SystemMonotonicClock::continuous())));
        // Built from the child's environment, so the id and the pairing it saves are in the home
        // the child opens later.
        auto root = std::make_unique<AppDependencies>(
            AppEnvironment::fromProcess({QStringLiteral("pellora-companion")}, app.environment()),
            AppDependencies::Options{});
        std::shared_ptr<CompanionMacController> controller = PelloraMacApp::makeController(*root);
        // ASSERT_ macros need a function returning void, so a fatal check here is an EXPECT_
        // followed by returning a null id. The tests then stop on isNull().
        EXPECT_TRUE(controller);
        if (!controller)
            return {};
        controller->start();
        // Pairing can only be offered after start() has made progress in the background, so the
        // event loop has to run meanwhile. A timeout is reported with the connection state and
        // whether the model is ready, the two things to look at first.
        const bool offered = spinUntil([&] { return controller->canOfferPairing(); }, std::chrono::seconds(30));
        EXPECT_TRUE(offered) << "connection " << int(controller->session().connectionState()) << ", model ready "
                             << controller->isModelReady();

        const PhoneProcess::Result init
            = run({QStringLiteral("init"), QStringLiteral("--name"), QStringLiteral("E2E Phone")});
        EXPECT_EQ(init.exitCode, 0) << init.standardError.toStdString();
        EXPECT_EQ(run({QStringLiteral("publish-context")}).exitCode, 0);
        CompanionSession& session = controller->session();
        // The renewal must have finished before pairingStatus() is read, since the challenge whose
        // code the phone needs is taken from that status.
        awaitTask(session.renewPairingStatus());
        const std::optional<CompanionStatus> status = session.pairingStatus();
        EXPECT_TRUE(status && status->pairingChallenge);
        if (!status || !status->pairingChallenge)
            return {};
        const PhoneProcess::Result paired
            = run({QStringLiteral("pair"), QStringLiteral("--code"), status->pairingChallenge->code});
        EXPECT_EQ(paired.exitCode, 0) << paired.standardError.toStdString();

        // Read now, because the session is reached through the controller, which is released
        // below.
        const QUuid macID = session.worker().macID();
        EXPECT_EQ(awaitTask(controller->shutdown()), CompanionShutdownResult::drained);
        // A weak pointer does not keep the controller alive, so it can show whether anything else
        // still does after the reset.
        const std::weak_ptr<CompanionMacController> held = controller;
        // The controller was made from `*root`, so it is released before the root.
        controller.reset();
        root.reset();
        // Some turns of the event loop let work that is already queued run and drop its
        // references. Only then must the controller be gone, so that the child does not share the
        // home with a live one.
        spinTurns(20);
        EXPECT_TRUE(held.expired());
        return macID;
    }

    // The phone submits a short article about a battery for `bookmark`.
    PhoneProcess::Result submitArticle(const QUuid& bookmark)
    {
        // Short enough that the prompt, the schema and a whole answer fit the fixture's context with
        // its one token per byte.
        return run(batteryArticleSubmission(bookmark, scratch.file(QStringLiteral("article.txt")), 400));
    }

    // The status the phone lists for `macID` ("status-<macID>"), once its state is `state`.
    std::optional<JsonValue> statusOnThePhone(const QUuid& macID, const char* state, std::chrono::milliseconds limit)
    {
        // Stays empty when the limit passes, so the result of spinUntil() is not needed and
        // callers assert on the optional.
        std::optional<JsonValue> found;
        spinUntil(
            [&] {
                // Each poll is a new run of the phone tool, which prints what the phone knows at
                // that moment.
                for (const JsonValue& line : run({QStringLiteral("show")}).all("status")) {
                    // The tool wraps each record as {"status": {"_0": {...}}}; results come the
                    // same way under "result".
                    const JsonValue& status = line["status"]["_0"];
                    // Both must match: a status of another Mac, or this Mac in a different state,
                    // keeps the polling going.
                    if (uuidOf(status["macID"]) == macID && status["stateRaw"] == state) {
                        found = status;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // Used both to create the server's account and as the line signIn() writes to the tool, so the
    // two agree.
    static constexpr const char* accountPassword = "e2e password";

    // The order of these members matters. `scratch` comes first because the initialiser of `app`
    // uses its path. Destruction runs backwards, so a child still running is killed by `app`
    // before the server and the scratch directory go.
    ScratchDirectory scratch;
    std::unique_ptr<PostgresTestServer> database;
    CompanionProcess app{scratch.path() + QStringLiteral("/home")};
    // Has empty bases until SetUp() assigns the real paths, so no helper may use it earlier.
    StandardPaths paths{StandardPaths::Bases{}};
    std::unique_ptr<PhoneProcess> phone;
};

TEST_P(CompanionPairedProcessTest, TheRunningAppServesAPairedPhonesTextJobAndQuitsCleanly)
{
    // The same looked-up name goes into the scripted answer and into the check of the result, so
    // the test does not depend on its wording.
    const QString news
        = BuiltInCategory::localizedName(BookmarkCategory::news, Locale::fromIdentifier(QStringLiteral("en")));
    const std::vector<std::string> paragraphs{"A new battery cell keeps its charge through a thousand cycles.",
                                              "Its makers expect it in phones within two years."};
    const std::vector<std::string> tags{"Batteries", "Phones", "Energy"};
    // The order is fixed: the pairing needs the account signed in and the model folder set, and
    // the child needs what all three leave behind.
    signIn();
    prepareSettings(structuredAnswer(paragraphs, news.toStdString(), tags));
    const QUuid macID = pairInProcess();
    ASSERT_FALSE(macID.isNull());

    app.start();
    // The id came from the controller in this process, so a match means the child goes by the
    // identity saved in the home.
    ASSERT_TRUE(statusOnThePhone(macID, "ready", std::chrono::seconds(30))) << app.standardError().constData();

    // Chosen by the test, so that the later `wait` and `show` runs can be limited to this one job.
    const QUuid bookmark = Uuid::random();
    const PhoneProcess::Result submitted = submitArticle(bookmark);
    ASSERT_EQ(submitted.exitCode, 0) << submitted.standardError.toStdString();
    const QUuid request = uuidOf(*submitted.first("requestID"));

    // The tool itself does the waiting here, for up to 120 seconds, instead of being polled by the
    // test.
    const PhoneProcess::Result completed
        = run({QStringLiteral("wait"), QStringLiteral("--bookmark"), Uuid::text(bookmark), QStringLiteral("--state"),
               QStringLiteral("completed"), QStringLiteral("--timeout"), QStringLiteral("120")});
    ASSERT_EQ(completed.exitCode, 0) << completed.standardOutput.toStdString() << completed.standardError.toStdString()
                                     << app.standardError().constData();
    const auto resultOf = [&](const PhoneProcess::Result& shown) {
        std::vector<JsonValue> results;
        for (const JsonValue& line : shown.all("result"))
            results.push_back(line["result"]["_0"]);
        return results;
    };
    const PhoneProcess::Result shown
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmark)});
    const std::vector<JsonValue> results = resultOf(shown);
    // Exactly one result: a job answered twice would fail here, and the size is settled before
    // results[0] is read.
    ASSERT_EQ(results.size(), 1u) << shown.standardOutput.toStdString();
    const JsonValue& result = results[0];
    // The request id from the submission and the Mac's id from the pairing must both come back,
    // which ties the result to this job and this Mac.
    EXPECT_EQ(uuidOf(result["requestID"]), request);
    EXPECT_EQ(uuidOf(result["macID"]), macID);
    EXPECT_EQ(result["kind"], "summary");
    // The two scripted paragraphs arrive as one text with a blank line between them: "...a
    // thousand cycles.", two line feeds, "Its makers expect...".
    EXPECT_EQ(result["text"], paragraphs[0] + "\n\n" + paragraphs[1]);
    EXPECT_EQ(result["category"]["name"], news.toStdString());
    // Asserted before the loop, so no index runs past the end. The loop then checks the tags in
    // their scripted order.
    ASSERT_EQ(result["tags"].size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(result["tags"][i]["name"], tags[i]);

    // A second SIGTERM while the first quit runs joins it. The model has been loaded by the job, so
    // its release timer is still pending when the app ends.
    app.sendSignal(SIGTERM);
    app.sendSignal(SIGTERM);
    // waitForExit() gives no value when the app was killed by a signal or is still running after
    // ten seconds. An empty optional never equals 0, so both cases fail here just as a non-zero
    // exit does.
    EXPECT_EQ(app.waitForExit(std::chrono::seconds(10)), 0) << app.ending() << app.standardError().constData();

    // Relaunched: the same Mac, still ready, with the one result and no failure on record.
    app.start();
    ASSERT_TRUE(statusOnThePhone(macID, "ready", std::chrono::seconds(30))) << app.standardError().constData();
    EXPECT_EQ(resultOf(run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmark)})).size(), 1u);
    EXPECT_EQ(app.terminate(), 0) << app.standardError().constData();
    // Opened after the app has ended, so the checks see the settings as the app left them.
    const auto defaults = TypedDefaults::standard(paths);
    EXPECT_EQ(defaults->stringValue(QString::fromLatin1(CompanionMacWorker::macIDKey)), Uuid::text(macID));
    EXPECT_TRUE(CompanionFailureStore(defaults).records().empty());
}

INSTANTIATE_TEST_SUITE_P(Machines, CompanionPairedProcessTest,
                         ::testing::Values(Machines::oneHome, Machines::twoOnAServer),
                         [](const ::testing::TestParamInfo<Machines>& info) {
                             // GoogleTest puts this name at the end of the test's full name, as in
                             // "Machines/CompanionPairedProcessTest.<test>/OneHome". It allows
                             // only letters, digits and underscores there.
                             return info.param == Machines::oneHome ? "OneHome" : "TwoMachinesOnAServer";
                         });

// The commands and the identity checks of one running app, in one home.
class CompanionOneHomeProcessTest : public CompanionPairedProcessTest {};
// A TEST_P body runs once for each value its fixture is instantiated with. The derived fixture
// reuses the helpers but has one value, so its tests do not run again with a server.
INSTANTIATE_TEST_SUITE_P(Machines, CompanionOneHomeProcessTest, ::testing::Values(Machines::oneHome),
                         [](const ::testing::TestParamInfo<Machines>&) { return "OneHome"; });

TEST_P(CompanionOneHomeProcessTest, ACorruptSettingsFileBetweenLaunchesKeepsTheMacThePhoneKnows)
{
    signIn();
    // No job is submitted in this test, so nothing checks the text of this answer.
    prepareSettings(structuredAnswer({"One.", "Two."}, "News", {"Tag"}));
    const QUuid macID = pairInProcess();
    ASSERT_FALSE(macID.isNull());

    // A truncated settings file: moved aside at launch, every setting lost but the Mac's id.
    const QString settings = TypedDefaults::standard(paths)->filePath();
    QFile truncated(settings);
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Ends inside the first key, with the string and the object still open, so it cannot be parsed
    // as JSON and holds no id.
    truncated.write("{\"companion.mac");
    // Flushes the buffered text to disk before the app is launched.
    truncated.close();

    // Taken before the launch to tell new statuses from those the pairing left on the phone. With
    // a launch at 1000.0, a response at 998.5 is passed over and one at 1001.2 counts.
    const double launched = Date::now().secondsSinceReferenceDate;
    app.start();
    // The relaunched app answers the phone under the same id.
    std::optional<JsonValue> answered;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const JsonValue& line : run({QStringLiteral("show")}).all("status")) {
                const JsonValue& status = line["status"]["_0"];
                // The state is not compared, because the model-folder setting was lost with the
                // file. The id and a response later than the launch are enough.
                if (uuidOf(status["macID"]) == macID && status["lastResponseAt"].get<double>() > launched)
                    answered = status;
            }
            return answered.has_value();
        },
        std::chrono::seconds(60)))
        << app.standardError().constData();
    // The truncated file held no id, so a match here means the app has put it back into the
    // settings while running.
    EXPECT_EQ(TypedDefaults::standard(paths)->stringValue(QString::fromLatin1(CompanionMacWorker::macIDKey)),
              Uuid::text(macID));
    EXPECT_EQ(app.terminate(), 0) << app.standardError().constData();
}

// The status the running app reports on `--status --json`.
QJsonObject statusOf(const CompanionProcess::CommandResult& shown)
{
    // Output that is not a JSON object gives an empty object, whose missing values read as 0 or as
    // empty text. A poll on it then simply tries again.
    return QJsonDocument::fromJson(shown.standardOutput.trimmed()).object();
}

// Nothing is paired in this process here. The code comes from a second run of the app that asks
// the running one, and the Mac's id from the status it reports.
TEST_P(CompanionOneHomeProcessTest, AHeadlessAppPairsThroughItsPairingCodeCommandAndReportsThePhoneAndTheJob)
{
    const std::vector<std::string> paragraphs{"A new battery cell keeps its charge through a thousand cycles.",
                                              "Its makers expect it in phones within two years."};
    signIn();
    const QString news
        = BuiltInCategory::localizedName(BookmarkCategory::news, Locale::fromIdentifier(QStringLiteral("en")));
    prepareSettings(structuredAnswer(paragraphs, news.toStdString(), {"Batteries"}));
    // No companion yet: the commands say so.
    const CompanionProcess::CommandResult nobody = app.command({QStringLiteral("--status")});
    // A refused pairing code below also ends with 3, so the text on standard error is checked to
    // tell the two cases apart.
    EXPECT_EQ(nobody.exitCode, 3);
    EXPECT_TRUE(nobody.standardError.contains("no companion is running")) << nobody.standardError.constData();
    // `--wait` goes with `--pairing-code` below; together with `--status` it must end with 2, not
    // with the 3 of a missing companion.
    EXPECT_EQ(app.command({QStringLiteral("--status"), QStringLiteral("--wait")}).exitCode, 2);

    app.start();
    // This name is looked for again in the output of the pairing command and in both forms of the
    // status.
    ASSERT_EQ(run({QStringLiteral("init"), QStringLiteral("--name"), QStringLiteral("E2E Phone")}).exitCode, 0);
    ASSERT_EQ(run({QStringLiteral("publish-context")}).exitCode, 0);

    // Until the model is ready and the account connected, the app refuses to show a code.
    std::unique_ptr<QProcess> waiting;
    QString code;
    ASSERT_TRUE(spinUntil(
        [&] {
            // A try that gives no code has been ended by finish() before the next one replaces it.
            // The successful command is left running, because it still has to report the pairing.
            waiting = app.startCommand({QStringLiteral("--pairing-code"), QStringLiteral("--wait")});
            QByteArray output;
            spinUntil(
                [&] {
                    // Collected over the polls, since the text may arrive in pieces. Reading stops
                    // at the waiting message, so the code has to be printed before it.
                    output += waiting->readAllStandardOutput();
                    return output.contains("Waiting for a phone") || waiting->state() == QProcess::NotRunning;
                },
                std::chrono::seconds(60));
            // From "Pairing code: AB12CD" the group captures "AB12CD"; the first character that is
            // not a capital letter or a digit ends it.
            const QRegularExpressionMatch match
                = QRegularExpression(QStringLiteral("Pairing code: ([A-Z0-9]+)")).match(QString::fromUtf8(output));
            if (!match.hasMatch()) {
                // A try without a code has to be the app's refusal. Any other ending fails the
                // test, though the loop still goes on.
                const CompanionProcess::CommandResult refused = CompanionProcess::finish(*waiting);
                EXPECT_EQ(refused.exitCode, 3) << refused.standardError.constData();
                EXPECT_TRUE(refused.standardError.contains("refused")) << refused.standardError.constData();
                // The condition is never true, so this is a pause of half a second that keeps the
                // event loop running between tries.
                spinUntil([] { return false; }, std::chrono::milliseconds(500));
                return false;
            }
            code = match.captured(1);
            return true;
        },
        std::chrono::seconds(60)))
        << app.standardError().constData();

    const PhoneProcess::Result paired = run({QStringLiteral("pair"), QStringLiteral("--code"), code});
    ASSERT_EQ(paired.exitCode, 0) << paired.standardError.toStdString();
    // The loop above has already read the output up to the code, so what finish() collects here is
    // what the command printed afterwards.
    const CompanionProcess::CommandResult waited = CompanionProcess::finish(*waiting, std::chrono::seconds(120));
    EXPECT_EQ(waited.exitCode, 0) << waited.standardOutput.constData() << waited.standardError.constData();
    EXPECT_TRUE(waited.standardOutput.contains("Paired with E2E Phone.")) << waited.standardOutput.constData();

    const QJsonObject before = statusOf(app.command({QStringLiteral("--status"), QStringLiteral("--json")}));
    const QUuid macID = *Uuid::parse(before.value(QStringLiteral("macID")).toString());
    ASSERT_TRUE(statusOnThePhone(macID, "ready", std::chrono::seconds(30))) << app.standardError().constData();

    const QUuid bookmark = Uuid::random();
    const PhoneProcess::Result submitted = submitArticle(bookmark);
    ASSERT_EQ(submitted.exitCode, 0) << submitted.standardError.toStdString();
    const PhoneProcess::Result completed
        = run({QStringLiteral("wait"), QStringLiteral("--bookmark"), Uuid::text(bookmark), QStringLiteral("--state"),
               QStringLiteral("completed"), QStringLiteral("--timeout"), QStringLiteral("120")});
    ASSERT_EQ(completed.exitCode, 0) << completed.standardError.toStdString() << app.standardError().constData();
    const std::vector<JsonValue> results
        = run({QStringLiteral("show"), QStringLiteral("--bookmark"), Uuid::text(bookmark)}).all("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["result"]["_0"]["text"], paragraphs[0] + "\n\n" + paragraphs[1]);

    // The status names the phone, working with this Mac, and the completed job.
    QJsonObject after;
    // The phone having its result does not mean the app has counted the job yet, so the status is
    // polled. `after` keeps the last answer, and the checks below all read that one snapshot.
    ASSERT_TRUE(spinUntil(
        [&] {
            after = statusOf(app.command({QStringLiteral("--status"), QStringLiteral("--json")}));
            return after.value(QStringLiteral("jobs")).toObject().value(QStringLiteral("completed")).toInt() == 1;
        },
        std::chrono::seconds(30)))
        << QJsonDocument(after).toJson().constData();
    const QJsonArray phones = after.value(QStringLiteral("phones")).toArray();
    ASSERT_EQ(phones.size(), 1);
    EXPECT_EQ(phones[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("E2E Phone"));
    EXPECT_TRUE(phones[0].toObject().value(QStringLiteral("selectsThisMac")).toBool());
    EXPECT_EQ(after.value(QStringLiteral("account")).toObject().value(QStringLiteral("connection")).toString(),
              QStringLiteral("connected"));
    const CompanionProcess::CommandResult shown = app.command({QStringLiteral("--status")});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.standardOutput.contains("Phone: E2E Phone")) << shown.standardOutput.constData();
    EXPECT_TRUE(shown.standardOutput.contains("1 completed lately")) << shown.standardOutput.constData();

    // Pause and resume, as the dashboard's switch does.
    const CompanionProcess::CommandResult paused = app.command({QStringLiteral("--pause")});
    EXPECT_EQ(paused.exitCode, 0);
    EXPECT_TRUE(paused.standardOutput.contains("Worker: paused")) << paused.standardOutput.constData();
    // The pause has to reach the phone before the resume is sent. The `ready` awaited afterwards
    // is then a new state and not the one from before the pause.
    ASSERT_TRUE(statusOnThePhone(macID, "paused", std::chrono::seconds(30)));
    EXPECT_EQ(app.command({QStringLiteral("--resume")}).exitCode, 0);
    ASSERT_TRUE(statusOnThePhone(macID, "ready", std::chrono::seconds(30)));

    EXPECT_EQ(app.terminate(), 0) << app.standardError().constData();
}

}  // namespace
}  // namespace pellora::test
