#include "inference/summary/ModelInstallationRun.h"

#include "ModelTestFiles.h"
#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/system/FixedFreeSpaceProvider.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <thread>

using namespace pellora;
using namespace pellora::test;
using Case = CompanionModelInstallerFailure::Case;

namespace {

struct Report {
    bool downloading;
    double fraction;
    friend bool operator==(const Report&, const Report&) = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report)
{
    return out << (report.downloading ? "(true, " : "(false, ") << report.fraction << ")";
}

QStringList entriesOf(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class ModelInstallationRunTest : public testing::Test {
protected:
    ModelInstallationRunTest()
        : root(scratch.file("models")), files({{"config.json", sampleBytes(100, 'a')},
                                               {"tokenizer.json", sampleBytes(200, 'b')},
                                               {"model-00001-of-00002.safetensors", sampleBytes(300, 'c')},
                                               {"model-00002-of-00002.safetensors", sampleBytes(400, 'd')}}),
          manifest(manifestOf(files)), freeSpace(qint64(1) << 40)
    {
        for (const SampleFile& file : files)
            transport.serve(file.path, file.content);
    }

    std::optional<QString> run(bool allowDownload, const std::stop_token& stop = {})
    {
        const ModelInstallationRun::Context context{transport, hub, freeSpace,
                                                    [this](bool downloading, double fraction) {
                                                        const std::lock_guard lock(mutex);
                                                        reports.push_back({downloading, fraction});
                                                    }};
        return ModelInstallationRun::run(root, manifest, allowDownload, context, stop);
    }

    std::optional<Case> failureOfRun(bool allowDownload)
    {
        try {
            run(allowDownload);
        } catch (const CompanionModelInstallerFailure& failure) {
            return failure.errorCase();
        }
        ADD_FAILURE() << "the run did not fail";
        return std::nullopt;
    }

    QString modelFolder() const { return root + u'/' + sampleRevision; }
    QString stagingFolder() const { return root + "/." + sampleRevision + ".download"; }

    void expectCompleteModelFolder()
    {
        for (const SampleFile& file : files) {
            QFile stored(modelFolder() + u'/' + file.path);
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << file.path.toStdString();
            EXPECT_EQ(stored.readAll(), file.content) << file.path.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
    }

    double share(qint64 bytes) const { return double(bytes) / 1000.0; }

    ScratchDirectory scratch;
    QString root;
    std::vector<SampleFile> files;  // 1000 bytes in all
    ModelInstallationManifest manifest;
    FakeModelDownload transport;
    ModelHubHosts hub;
    FixedFreeSpaceProvider freeSpace;
    std::mutex mutex;
    std::vector<Report> reports;
};

}  // namespace

TEST_F(ModelInstallationRunTest, NoModelAndNoDownloadReturnsNothing)
{
    EXPECT_EQ(run(false), std::nullopt);
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_TRUE(entriesOf(root).isEmpty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ModelInstallationRunTest, CompleteModelFolderIsVerifiedFileByFile)
{
    writeFolder(modelFolder(), files);
    EXPECT_EQ(run(true), modelFolder());
    EXPECT_EQ(reports, (std::vector<Report>{{false, 0.1}, {false, 0.3}, {false, 0.6}, {false, 1.0}}));
    EXPECT_TRUE(transport.requestedAddresses().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
}

TEST_F(ModelInstallationRunTest, BrokenModelFolderIsInvalidAndLeftAlone)
{
    std::vector<SampleFile> broken = files;
    broken[2].content[10] = char(broken[2].content[10] ^ 1);
    writeFolder(modelFolder(), broken);
    EXPECT_EQ(failureOfRun(true), Case::invalidModel);
    EXPECT_TRUE(transport.requestedAddresses().isEmpty());
    EXPECT_EQ(entriesOf(modelFolder()).size(), 4);

    // A missing file is a file-system error of the check, and still invalidModel.
    QFile::remove(modelFolder() + "/tokenizer.json");
    EXPECT_EQ(failureOfRun(false), Case::invalidModel);
}

TEST_F(ModelInstallationRunTest, ResumesFromTheStagedFiles)
{
    std::vector<SampleFile> staged = files;
    staged[1].content.chop(1);  // tokenizer.json is short: fetched again
    writeFolder(stagingFolder(), staged);
    writeBytes(stagingFolder() + "/.partial-C0FFEE00-0000-4000-8000-000000000000", "leftover");
    writeBytes(stagingFolder() + "/notes.txt", "not in the manifest");

    EXPECT_EQ(run(true), modelFolder());
    EXPECT_EQ(transport.requestedAddresses(),
              QStringList{"https://huggingface.co/mlx-community/Sample-Model-4bit/resolve/" + sampleRevision
                          + "/tokenizer.json"});
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Report{true, share(800)}));
    EXPECT_EQ(reports.back(), (Report{false, 1.0}));
    expectCompleteModelFolder();
    EXPECT_TRUE(QFileInfo::exists(modelFolder() + "/notes.txt"));
    EXPECT_FALSE(entriesOf(modelFolder()).join(' ').contains(".partial-"));
}

TEST_F(ModelInstallationRunTest, DownloadsEveryFileInOrder)
{
    EXPECT_EQ(run(true), modelFolder());
    expectCompleteModelFolder();
    QStringList fetched;
    for (const QString& address : transport.requestedAddresses())
        fetched.append(address.section(u'/', -1));
    EXPECT_EQ(fetched,
              (QStringList{"config.json", "tokenizer.json", "model-00001-of-00002.safetensors",
                           "model-00002-of-00002.safetensors"}));
    // Each file: the start, the transfer's own report, then its verification.
    EXPECT_EQ(reports,
              (std::vector<Report>{{true, 0.0},
                                   {true, 0.1},
                                   {false, 0.1},
                                   {true, 0.1},
                                   {true, 0.3},
                                   {false, 0.3},
                                   {true, 0.3},
                                   {true, 0.6},
                                   {false, 0.6},
                                   {true, 0.6},
                                   {true, 1.0},
                                   {false, 1.0}}));
}

TEST_F(ModelInstallationRunTest, TransferReportsAreClampedToTheFile)
{
    writeFolder(stagingFolder(), {files[0], files[1], files[2]});
    transport.alsoReport(1'000'000);
    EXPECT_EQ(run(true), modelFolder());
    for (const Report& report : reports)
        EXPECT_LE(report.fraction, 1.0);
    EXPECT_EQ(reports[1], (Report{true, 1.0}));

    reports.clear();
    transport.alsoReport(-5);
    QDir(modelFolder()).removeRecursively();
    writeFolder(stagingFolder(), {files[0], files[1], files[2]});
    EXPECT_EQ(run(true), modelFolder());
    EXPECT_EQ(reports[1], (Report{true, 0.6}));
}

TEST_F(ModelInstallationRunTest, FreeSpaceIsCheckedOnceBeforeAnyTransfer)
{
    writeFolder(stagingFolder(), {files[0]});
    const qint64 missing = 900;
    freeSpace.setAvailableBytes(missing + ModelInstallationRun::freeSpaceMargin - 1);
    EXPECT_EQ(failureOfRun(true), Case::insufficientSpace);
    EXPECT_TRUE(transport.requestedAddresses().isEmpty());
    EXPECT_EQ(freeSpace.askedPaths(), QStringList{root});

    freeSpace.setAvailableBytes(std::nullopt);
    EXPECT_EQ(failureOfRun(true), Case::insufficientSpace);

    freeSpace.setFailure(EIO);
    EXPECT_THROW(run(true), FileSystemError);
    freeSpace.setFailure(0);

    freeSpace.setAvailableBytes(missing + ModelInstallationRun::freeSpaceMargin);
    EXPECT_EQ(run(true), modelFolder());
    EXPECT_EQ(freeSpace.askedPaths().size(), 4);
}

TEST_F(ModelInstallationRunTest, FullyStagedModelMovesIntoPlaceSilently)
{
    writeFolder(stagingFolder(), files);
    EXPECT_EQ(run(true), modelFolder());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(transport.requestedAddresses().isEmpty());
    expectCompleteModelFolder();
}

TEST_F(ModelInstallationRunTest, UnusableRootsAndFolders)
{
    // A root under a link, or relative: storage.
    ASSERT_TRUE(QDir().mkpath(scratch.file("real")));
    ASSERT_TRUE(QFile::link(scratch.file("real"), scratch.file("linked")));
    for (const QString& bad : {scratch.file("linked"), scratch.file("linked") + "/models", QStringLiteral("models")}) {
        root = bad;
        EXPECT_EQ(failureOfRun(true), Case::storage) << bad.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(scratch.file("real/models")));

    // A root that is a file: the creation's error.
    root = scratch.file("plain");
    writeBytes(root, "x");
    EXPECT_THROW(run(true), FileSystemError);

    // A model folder that links to a good one, a staging folder that is a file: invalidModel.
    root = scratch.file("models");
    writeFolder(scratch.file("good"), files);
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(QFile::link(scratch.file("good"), modelFolder()));
    EXPECT_EQ(failureOfRun(false), Case::invalidModel);
    QFile::remove(modelFolder());
    writeBytes(stagingFolder(), "x");
    EXPECT_EQ(failureOfRun(true), Case::invalidModel);
}

TEST_F(ModelInstallationRunTest, FailedTransfersLeaveTheStagedFilesAndNoPartialFile)
{
    writeFolder(stagingFolder(), {files[0]});
    transport.serve(files[1].path, sampleBytes(200, 'z'));  // the wrong bytes
    EXPECT_EQ(failureOfRun(true), Case::invalidModel);
    EXPECT_EQ(entriesOf(stagingFolder()), QStringList{"config.json"});

    transport.failWith(files[1].path, std::make_exception_ptr(CompanionModelInstallerFailure(Case::network)));
    EXPECT_EQ(failureOfRun(true), Case::network);
    EXPECT_EQ(entriesOf(stagingFolder()), QStringList{"config.json"});
    EXPECT_FALSE(QFileInfo::exists(modelFolder()));
}

TEST_F(ModelInstallationRunTest, CancellationDuringATransfer)
{
    writeFolder(stagingFolder(), {files[0]});
    transport.holdTransfers(files[1].path);
    std::stop_source stop;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            run(true, stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    while (!transport.isHolding())
        std::this_thread::yield();
    ASSERT_EQ(entriesOf(stagingFolder()).size(), 1);  // the transport has not written yet
    stop.request_stop();
    worker.join();
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_EQ(entriesOf(stagingFolder()), QStringList{"config.json"});

    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(run(true, before.get_token()), CancellationError);
}

TEST_F(ModelInstallationRunTest, RemoveFilesDeletesBothFolders)
{
    writeFolder(modelFolder(), files);
    writeFolder(stagingFolder(), {files[0]});
    writeBytes(root + "/other", "kept");
    ModelInstallationRun::removeFiles(root, sampleRevision);
    EXPECT_EQ(entriesOf(root), QStringList{"other"});
    ModelInstallationRun::removeFiles(root, sampleRevision);  // nothing left to remove

    const QString fresh = scratch.file("fresh/models");
    ModelInstallationRun::removeFiles(fresh, sampleRevision);
    EXPECT_TRUE(QFileInfo(fresh).isDir());
}
