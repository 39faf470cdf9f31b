/*
 * Tests the installer's state machine: how install, resume, pause and remove move the status,
 * progress, failure and installed folder, and what they do to the files under the root. Install
 * only verifies a model folder that is already there, while resume also downloads into a hidden
 * staging folder, which is gone once the model is ready. Most tests use a fake transport that can
 * hold or fail a chosen file, so an operation can be caught halfway; the last ones repeat the main
 * paths over HTTPS. Operations are asynchronous: a test keeps the returned task, spins until the
 * wanted moment, acts, and awaits the task before it checks the result.
 */
#include "inference/summary/CompanionModelInstaller.h"

#include "ModelTestFiles.h"
#include "inference/summary/ModelInstallationRun.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/network/TransportError.h"
#include "platform/system/FixedFreeSpaceProvider.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pellora;
using namespace pellora::test;
using Status = CompanionModelInstaller::Status;
using Case = CompanionModelInstallerFailure::Case;

namespace {

// Every value the observable fields took, in order.
struct Observer {
    // Filled by reading the installer when its signal fires, so a change without a signal is not
    // recorded.
    std::vector<Status> statuses;
    std::vector<double> progress;
    int failureChanges = 0;
    int urlChanges = 0;

    // The connections capture this and nothing disconnects them, so an observer must stay in place
    // and alive for as long as the installer can still send signals.
    explicit Observer(CompanionModelInstaller& installer)
    {
        QObject::connect(&installer, &CompanionModelInstaller::statusChanged,
                         [this, &installer] { statuses.push_back(installer.status()); });
        QObject::connect(&installer, &CompanionModelInstaller::progressChanged,
                         [this, &installer] { progress.push_back(installer.progress()); });
        QObject::connect(&installer, &CompanionModelInstaller::failureChanged, [this] { ++failureChanges; });
        QObject::connect(&installer, &CompanionModelInstaller::installedURLChanged, [this] { ++urlChanges; });
    }
};

// Holds a scratch root, three sample files and the fakes an installer needs. Tests change these
// members first and then call makeInstaller(), which reads them at that moment.
class CompanionModelInstallerTest : public testing::Test {
protected:
    // The sizes 100, 300 and 600 add up to 1000, so progress after each finished file is 0.1, 0.4
    // and 1.0. Free space starts at 2^40 bytes, far more than needed, so it matters only where a
    // test lowers it.
    CompanionModelInstallerTest()
        : root(scratch.file("models")), files({{"config.json", sampleBytes(100, 'a')},
                                               {"tokenizer.json", sampleBytes(300, 'b')},
                                               {"model.safetensors", sampleBytes(600, 'c')}}),
          transport(std::make_shared<FakeModelDownload>()),
          freeSpace(std::make_shared<FixedFreeSpaceProvider>(qint64(1) << 40))
    {
        for (const SampleFile& file : files)
            transport->serve(file.path, file.content);
    }

    // The root is passed with a trailing slash on purpose; InstallWithoutAModelFolder checks that
    // the installer drops it.
    std::unique_ptr<CompanionModelInstaller> makeInstaller(bool withManifest = true)
    {
        return std::make_unique<CompanionModelInstaller>(withManifest ? std::optional(manifestOf(files)) : std::nullopt,
                                                         root + "/", transport, ModelHubHosts(), freeSpace);
    }

    QString modelFolder() const { return root + u'/' + sampleRevision; }
    // The staging folder lies beside the model folder under the same root. The leading dot hides
    // it and the revision in its name ties it to one model.
    QString stagingFolder() const { return root + "/." + sampleRevision + ".download"; }

    ScratchDirectory scratch;
    QString root;
    std::vector<SampleFile> files;  // 1000 bytes in all
    // Shared with the installer, so a test can still hold, release or question it while an
    // operation runs.
    std::shared_ptr<FakeModelDownload> transport;
    std::shared_ptr<FixedFreeSpaceProvider> freeSpace;
};

}  // namespace

TEST_F(CompanionModelInstallerTest, WithoutAManifestStaysFailed)
{
    const auto installer = makeInstaller(false);
    EXPECT_EQ(installer->status(), Status::failed);
    EXPECT_EQ(installer->failure(), Case::invalidManifest);
    Observer observer(*installer);
    // Without a manifest the three operations finish without changing the status, sending a signal
    // or creating the root.
    awaitTask(installer->install());
    awaitTask(installer->resume());
    awaitTask(installer->remove());
    EXPECT_EQ(installer->status(), Status::failed);
    EXPECT_EQ(installer->failure(), Case::invalidManifest);
    EXPECT_TRUE(observer.statuses.empty());
    EXPECT_EQ(observer.failureChanges, 0);
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(CompanionModelInstallerTest, InstallWithoutAModelFolder)
{
    const auto installer = makeInstaller();
    EXPECT_EQ(installer->root(), root);
    EXPECT_EQ(installer->status(), Status::missing);
    Observer observer(*installer);
    // Install does not download: with no model folder it verifies, finds nothing and returns to
    // missing. The root is created on the way, the staging folder is not.
    awaitTask(installer->install());
    EXPECT_EQ(installer->status(), Status::missing);
    EXPECT_EQ(installer->progress(), 0.0);
    EXPECT_EQ(installer->installedURL(), std::nullopt);
    EXPECT_EQ(observer.statuses, (std::vector<Status>{Status::verifying, Status::missing}));
    EXPECT_TRUE(observer.progress.empty());  // 0 stays 0: no notification
    EXPECT_EQ(observer.urlChanges, 0);
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
    EXPECT_TRUE(transport->requestedAddresses().isEmpty());
}

TEST_F(CompanionModelInstallerTest, InstallVerifiesACompleteModelFolder)
{
    writeFolder(modelFolder(), files);
    const auto installer = makeInstaller();
    Observer observer(*installer);
    awaitTask(installer->install());
    EXPECT_EQ(installer->status(), Status::ready);
    EXPECT_EQ(installer->progress(), 1.0);
    EXPECT_EQ(installer->installedURL(), modelFolder());
    EXPECT_EQ(installer->failure(), std::nullopt);
    EXPECT_EQ(observer.statuses.front(), Status::verifying);
    EXPECT_EQ(observer.statuses.back(), Status::ready);
    // The shares of the verified bytes: 100, 400 and 1000 of 1000.
    EXPECT_EQ(observer.progress, (std::vector<double>{0.1, 0.4, 1.0}));
    EXPECT_EQ(observer.urlChanges, 1);

    // Again: verifying clears the folder until the run confirms it.
    awaitTask(installer->install());
    EXPECT_EQ(installer->status(), Status::ready);
    // One change from the first run and two from the second, which clears the folder and then sets
    // it again.
    EXPECT_EQ(observer.urlChanges, 3);
}

TEST_F(CompanionModelInstallerTest, ResumeNeverRepairsAnInstalledModel)
{
    std::vector<SampleFile> broken = files;
    // Flips one bit and keeps the length, so only a check of the content can notice the damage.
    broken[2].content[0] = char(broken[2].content[0] ^ 1);
    writeFolder(modelFolder(), broken);
    const auto installer = makeInstaller();
    // Resume would download a missing model, but a model folder that exists is only verified. A
    // damaged one ends in invalidModel without a request, and replacing it takes a remove first.
    awaitTask(installer->resume());
    EXPECT_EQ(installer->status(), Status::failed);
    EXPECT_EQ(installer->failure(), Case::invalidModel);
    EXPECT_TRUE(transport->requestedAddresses().isEmpty());
}

TEST_F(CompanionModelInstallerTest, ResumeDownloadsAndPauseKeepsTheStagedFiles)
{
    const LogLines log(QStringLiteral("ModelDownload"));
    // The first two files pass and the third is held, which stops the run with 400 of 1000 bytes
    // complete.
    transport->holdTransfers(QStringLiteral("model.safetensors"));
    const auto installer = makeInstaller();
    Observer observer(*installer);
    auto running = installer->resume();
    // Both conditions are needed: the transfer must be under way and the status must have reached
    // downloading, or the check after pause() would see an earlier state.
    ASSERT_TRUE(spinUntil([&] { return transport->isHolding() && installer->status() == Status::downloading; }));
    installer->pause();
    EXPECT_EQ(installer->status(), Status::downloading);  // pause only cancels
    awaitTask(std::move(running));
    EXPECT_EQ(installer->status(), Status::paused);
    EXPECT_EQ(installer->failure(), std::nullopt);
    const double pausedAt = installer->progress();
    // Two finished files give 0.4. The comparison leaves room for progress reported by the held
    // file.
    EXPECT_GE(pausedAt, 0.4);
    EXPECT_EQ(QDir(stagingFolder()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"config.json", "tokenizer.json"}));

    // Resumed: verifying at the old fraction, then downloading from the staged share, not from 0.
    transport->holdTransfers(QString());
    // Cleared so that front() below refers to the second run.
    observer.progress.clear();
    observer.statuses.clear();
    awaitTask(installer->resume());
    EXPECT_EQ(installer->status(), Status::ready);
    EXPECT_EQ(observer.statuses.front(), Status::verifying);
    ASSERT_FALSE(observer.progress.empty());
    EXPECT_EQ(observer.progress.front(), 0.4);
    EXPECT_EQ(observer.progress.back(), 1.0);
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
    EXPECT_TRUE(CompanionModelInstaller::isInstalled(sampleRevision, root));

    const QString model = QStringLiteral("model mlx-community/Sample-Model-4bit@0123456789ab ");
    // A run logs its start and its end; verifying leaves no line of its own.
    EXPECT_EQ(log.lines(),
              (QStringList{model + "download started", model + "paused", model + "download started", model + "ready"}));
}

TEST_F(CompanionModelInstallerTest, OneOperationAtATime)
{
    transport->holdTransfers(QStringLiteral("config.json"));
    const auto installer = makeInstaller();
    installer->pause();  // nothing runs: nothing happens
    EXPECT_EQ(installer->status(), Status::missing);

    auto running = installer->resume();
    ASSERT_TRUE(spinUntil([&] { return transport->isHolding(); }));
    // While the first operation is held, further calls finish without doing anything. Had one
    // started a second run, the transport would have seen another request.
    awaitTask(installer->install());  // returns at once
    awaitTask(installer->resume());
    EXPECT_EQ(transport->requestedAddresses().size(), 1);
    // Lets the held file and the ones after it through, so the first operation completes as if the
    // others had not been called.
    transport->release();
    awaitTask(std::move(running));
    EXPECT_EQ(installer->status(), Status::ready);
}

TEST_F(CompanionModelInstallerTest, RemoveDuringATransfer)
{
    // config.json counts as done from the start, so tokenizer.json is the first file requested and
    // the one that is held.
    writeFolder(stagingFolder(), {files[0]});
    transport->holdTransfers(QStringLiteral("tokenizer.json"));
    const auto installer = makeInstaller();
    Observer observer(*installer);
    auto running = installer->resume();
    ASSERT_TRUE(spinUntil([&] { return transport->isHolding() && installer->status() == Status::downloading; }));
    // Called while the transfer still runs: remove must stop that run itself before it can delete
    // the staged files.
    auto removal = installer->remove();
    awaitTask(installer->resume());  // refused while removing
    awaitTask(std::move(removal));
    awaitTask(std::move(running));
    EXPECT_EQ(installer->status(), Status::missing);
    EXPECT_EQ(installer->progress(), 0.0);
    EXPECT_EQ(installer->failure(), std::nullopt);
    // The stopped run must not show paused on its way out, because the removal already decides the
    // final status.
    EXPECT_EQ(std::count(observer.statuses.begin(), observer.statuses.end(), Status::paused), 0);
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
    EXPECT_FALSE(QFileInfo::exists(modelFolder()));
    // Only the folders of the model go; the root stays.
    EXPECT_TRUE(QFileInfo(root).isDir());
    // The single request is the held one. The refused resume and the stopped run added none.
    EXPECT_EQ(transport->requestedAddresses().size(), 1);
}

TEST_F(CompanionModelInstallerTest, RemoveDeletesTheModelOrFailsWithStorage)
{
    writeFolder(modelFolder(), files);
    const auto installer = makeInstaller();
    awaitTask(installer->install());
    ASSERT_EQ(installer->status(), Status::ready);
    awaitTask(installer->remove());
    EXPECT_EQ(installer->status(), Status::missing);
    EXPECT_EQ(installer->installedURL(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(modelFolder()));

    // A root under a link cannot be prepared.
    ASSERT_TRUE(QDir().mkpath(scratch.file("real")));
    ASSERT_TRUE(QFile::link(scratch.file("real"), scratch.file("linked")));
    // makeInstaller() reads root when called, so only the installer made next uses the link.
    root = scratch.file("linked");
    const auto linked = makeInstaller();
    // Remove prepares the root before it deletes anything, so it fails here even though there is
    // no model to delete.
    awaitTask(linked->remove());
    EXPECT_EQ(linked->status(), Status::failed);
    EXPECT_EQ(linked->failure(), Case::storage);
    awaitTask(linked->install());
    EXPECT_EQ(linked->failure(), Case::storage);
}

TEST_F(CompanionModelInstallerTest, ErrorsOfTheRunBecomeFailures)
{
    // Maps an error thrown by the transport to the final status. Both forms of cancellation count
    // as a pause without a failure. Transport errors other than cancellation become network, an
    // installer failure keeps its own case, and the rest becomes storage.
    const struct {
        const char* name;
        std::exception_ptr error;
        Status status;
        std::optional<Case> failure;
    } cases[] = {
        {"cancelled transfer", std::make_exception_ptr(TransportError(TransportError::Case::cancelled, 42)),
         Status::paused, std::nullopt},
        {"cancellation", std::make_exception_ptr(CancellationError()), Status::paused, std::nullopt},
        {"timed out", std::make_exception_ptr(TransportError(TransportError::Case::timedOut, 28)), Status::failed,
         Case::network},
        {"refused response", std::make_exception_ptr(CompanionModelInstallerFailure(Case::network)), Status::failed,
         Case::network},
        {"oversized", std::make_exception_ptr(CompanionModelInstallerFailure(Case::invalidModel)), Status::failed,
         Case::invalidModel},
        {"disk full", std::make_exception_ptr(FileSystemError("write", "/x", ENOSPC)), Status::failed, Case::storage},
        {"anything else", std::make_exception_ptr(std::runtime_error("odd")), Status::failed, Case::storage},
    };
    for (const auto& testCase : cases) {
        // config.json is the first file fetched, so the error strikes before anything is staged
        // and one case leaves nothing behind for the next.
        transport->failWith(QStringLiteral("config.json"), testCase.error);
        const auto installer = makeInstaller();
        const LogLines log(QStringLiteral("ModelDownload"));
        awaitTask(installer->resume());
        EXPECT_EQ(installer->status(), testCase.status) << testCase.name;
        EXPECT_EQ(installer->failure(), testCase.failure) << testCase.name;
        EXPECT_EQ(installer->installedURL(), std::nullopt) << testCase.name;
        // The failure, named, as the last line.
        const QString end = testCase.failure ? QStringLiteral(" failed: ") + toRaw(*testCase.failure) + " - "
                                             : QStringLiteral(" paused");
        // For the timed out case the last line must contain " failed: network - ", for a cancelled
        // one " paused".
        ASSERT_FALSE(log.lines().empty()) << testCase.name;
        EXPECT_TRUE(log.lines().back().contains(end)) << testCase.name << ": " << log.lines().back().toStdString();
    }

    // Exactly the margin is free, which leaves no room for the 1000 bytes of the model. This
    // comparison yields insufficientSpace, whereas a full disk met while writing, as in the table
    // above, is reported as storage.
    freeSpace->setAvailableBytes(ModelInstallationRun::freeSpaceMargin);
    const auto full = makeInstaller();
    awaitTask(full->resume());
    EXPECT_EQ(full->failure(), Case::insufficientSpace);
}

TEST_F(CompanionModelInstallerTest, CallersStopPausesTheOperation)
{
    transport->holdTransfers(QStringLiteral("config.json"));
    const auto installer = makeInstaller();
    std::stop_source caller;
    // The caller's token is a second way to stop, next to pause(), and ends in the same status.
    auto running = installer->resume(caller.get_token());
    ASSERT_TRUE(spinUntil([&] { return transport->isHolding(); }));
    caller.request_stop();
    awaitTask(std::move(running));
    EXPECT_EQ(installer->status(), Status::paused);

    // After a failure, a new operation clears it.
    transport->holdTransfers(QString());
    // This call gets no token, so the stop requested earlier does not reach it and the same
    // installer can finish.
    awaitTask(installer->resume());
    EXPECT_EQ(installer->status(), Status::ready);
}

TEST_F(CompanionModelInstallerTest, InstalledCheckLooksForTheConfigurationFileOnly)
{
    ASSERT_TRUE(QDir().mkpath(root + "/" + sampleRevision));
    EXPECT_FALSE(CompanionModelInstaller::isInstalled(sampleRevision, root));
    // The content differs from the sample file on purpose: the check looks only at whether the
    // file exists. It tells that a model is present, not that it is intact.
    writeBytes(root + "/" + sampleRevision + "/config.json", "not verified");
    EXPECT_TRUE(CompanionModelInstaller::isInstalled(sampleRevision, root));
    EXPECT_FALSE(CompanionModelInstaller::isInstalled(QStringLiteral("sample-model"), root));

    // A link in place of the model folder is followed, while a link as the root makes the
    // operations fail with storage.
    ASSERT_TRUE(QFile::link(root + "/" + sampleRevision, root + "/linked"));
    EXPECT_TRUE(CompanionModelInstaller::isInstalled(QStringLiteral("linked"), root));
}

namespace {

// The installer with its real transport, against a hub served by the test server.
class CompanionModelInstallerOverHttpsTest : public CompanionModelInstallerTest {
protected:
    CompanionModelInstallerOverHttpsTest() : hub(QStringLiteral("social.test"), QStringLiteral("b.test"))
    {
        EXPECT_TRUE(server.listen());
        // The handler reads files and stalled at each request, so a test can change what the
        // server knows after the installer was made.
        server.setHandler([this](const HttpTestRequest& request) {
            // Files are addressed as repository, "resolve", revision and path. Any other target
            // falls through to the 404 below.
            const QByteArray prefix = "/mlx-community/Sample-Model-4bit/resolve/" + sampleRevision.toUtf8() + '/';
            HttpTestResponse response;
            for (const SampleFile& file : files) {
                if (request.target == prefix + file.path.toUtf8()) {
                    response.body = file.content;
                    if (file.path == stalled)
                        response.stallAfterBodyBytes = 10;
                    return response;
                }
            }
            response.status = 404;
            return response;
        });
    }

    // The transport and the installer get the same hub, so the addresses the installer builds
    // belong to the hosts the transport accepts.
    std::unique_ptr<CompanionModelInstaller> makeHttpsInstaller()
    {
        return std::make_unique<CompanionModelInstaller>(
            manifestOf(files), root, std::make_shared<CompanionModelHTTPDownload>(hub, loopbackOptions(server.port())),
            hub, freeSpace);
    }

    // Matches the end of the target, so a path may be given without the repository and revision in
    // front of it. The count covers the whole test, not just the latest run.
    int requestsFor(const QString& path) const
    {
        return int(
            std::count_if(server.requests().begin(), server.requests().end(),
                          [&](const HttpTestRequest& request) { return request.target.endsWith(path.toUtf8()); }));
    }

    ModelHubHosts hub;
    HttpsTestServer server;
    // Path of the file whose body stops after 10 bytes.
    QString stalled;
};

}  // namespace

TEST_F(CompanionModelInstallerOverHttpsTest, ResumeFetchesWhatIsNotStaged)
{
    writeFolder(stagingFolder(), {files[0]});
    const auto installer = makeHttpsInstaller();
    awaitTask(installer->resume());
    // On failure the message shows the number of the failure case, or that of storage if there is
    // none.
    EXPECT_EQ(installer->status(), Status::ready) << int(installer->failure().value_or(Case::storage));
    EXPECT_EQ(installer->installedURL(), modelFolder());
    // The staged file is used without a request, yet the loop below finds it in the model folder
    // with the others.
    EXPECT_EQ(requestsFor(files[0].path), 0);
    EXPECT_EQ(requestsFor(files[1].path), 1);
    EXPECT_EQ(requestsFor(files[2].path), 1);
    for (const SampleFile& file : files) {
        QFile installed(modelFolder() + u'/' + file.path);
        ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
        EXPECT_EQ(installed.readAll(), file.content) << file.path.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
}

TEST_F(CompanionModelInstallerOverHttpsTest, FilesTheHubDoesNotHaveFailWithNetwork)
{
    // The file is in the list only while the manifest is built. The installer therefore asks for
    // four files, and the server, which looks at the list at request time, answers the fourth with
    // 404.
    files.push_back({"extra.json", sampleBytes(10, 'e')});
    const auto installer = makeHttpsInstaller();
    files.pop_back();  // the server no longer knows it
    awaitTask(installer->resume());
    EXPECT_EQ(installer->status(), Status::failed);
    EXPECT_EQ(installer->failure(), Case::network);
    EXPECT_EQ(QDir(stagingFolder()).entryList(QDir::Files | QDir::Hidden).size(), 3);  // kept, no partial file
}

TEST_F(CompanionModelInstallerOverHttpsTest, PauseAndRemoveDuringAStalledTransfer)
{
    // The first two files arrive whole; the third sends 10 of its 600 bytes and then nothing more.
    stalled = files[2].path;
    const auto installer = makeHttpsInstaller();
    Observer observer(*installer);
    auto running = installer->resume();
    // The request in the server's log shows that the run has reached the third file.
    ASSERT_TRUE(spinUntil([&] { return requestsFor(stalled) == 1; }));
    installer->pause();
    awaitTask(std::move(running));
    EXPECT_EQ(installer->status(), Status::paused);
    EXPECT_EQ(installer->failure(), std::nullopt);
    // The interrupted transfer keeps the bytes it received for a ranged continuation.
    EXPECT_EQ(QDir(stagingFolder()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{".partial-model.safetensors", "config.json", "tokenizer.json"}));
    // The partial file carries a prefix to its name, so it cannot be mistaken for a finished file,
    // and its size is where a continuation would begin.
    EXPECT_EQ(QFileInfo(stagingFolder() + "/.partial-model.safetensors").size(), 10);

    running = installer->resume();
    // The count goes on from the first run, so 2 means that the resumed run has asked for the file
    // again.
    ASSERT_TRUE(spinUntil([&] { return requestsFor(stalled) == 2; }));
    // Drops the paused status of the first half, so the count below covers the removal alone.
    observer.statuses.clear();
    auto removal = installer->remove();
    awaitTask(std::move(removal));
    awaitTask(std::move(running));
    EXPECT_EQ(installer->status(), Status::missing);
    EXPECT_EQ(installer->progress(), 0.0);
    EXPECT_EQ(std::count(observer.statuses.begin(), observer.statuses.end(), Status::paused), 0);
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
    EXPECT_FALSE(QFileInfo::exists(modelFolder()));
    EXPECT_EQ(requestsFor(files[0].path), 1);  // staged files were never fetched again
}
