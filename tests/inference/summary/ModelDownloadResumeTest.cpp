// Interrupted model downloads continue with a ranged request against the local HTTPS hub, and a
// hub that answers a range badly costs a restart of that file, never a bad install.
#include "inference/summary/CompanionModelCatalog.h"
#include "inference/summary/CompanionModelInstaller.h"

#include "ModelTestFiles.h"
#include "inference/summary/ModelInstallationRun.h"
#include "platform/system/FixedFreeSpaceProvider.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/HttpsTestServer.h"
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

// How the hub answers a request that carries "Range: bytes=N-".
enum class RangeAnswer {
    honoured,    // 206 with the asked range
    ignored,     // 200 with the whole file
    wrongStart,  // 206 starting one byte later than asked
    wrongTotal,  // 206 of the asked range, with a total one byte larger
    refused,     // 416
    corrupt,     // 206 with the right headers and one wrong byte in the body
};

// A hub that serves the files of one repository at one revision and answers ranges as told.
class RangedHub {
public:
    // The handler captures this, so a hub must not be moved or copied once built. The server
    // listens from here on, which makes its port available to the installers created later.
    RangedHub(QString repository, QString revision) : repository_(std::move(repository)), revision_(std::move(revision))
    {
        EXPECT_TRUE(server.listen());
        server.setHandler([this](const HttpTestRequest& request) { return answer(request); });
    }

    // A file has to be registered before it is requested; a target that matches no registered file
    // is answered with 404.
    void serve(const SampleFile& file) { files_.push_back(file); }

    QByteArray targetOf(const QString& path) const
    {
        return ('/' + repository_ + "/resolve/" + revision_ + '/' + path).toUtf8();
    }

    // The Range headers of the requests for `path`, in order ("" for none).
    std::vector<QByteArray> rangesFor(const QString& path) const
    {
        std::vector<QByteArray> ranges;
        for (const HttpTestRequest& request : server.requests()) {
            // The whole target is compared, including repository and revision, so a request for
            // the same file name at another address is not counted.
            if (request.target == targetOf(path))
                ranges.push_back(request.header("Range").value_or(QByteArray()));
        }
        return ranges;
    }

    RangeAnswer rangeAnswer = RangeAnswer::honoured;
    // The responses to the next requests for `stalledFile` stop after these absolute offsets of
    // the file (then the connection stalls), one per request.
    QString stalledFile;
    std::vector<qint64> stallOffsets;
    HttpsTestServer server;

private:
    // Finds the file by its target, works out the start offset and headers from the Range header
    // and rangeAnswer, then cuts the body and applies a corruption or a stall. Without a usable
    // range the start stays 0 and the body is the whole file.
    HttpTestResponse answer(const HttpTestRequest& request)
    {
        HttpTestResponse response;
        const auto file = std::find_if(files_.begin(), files_.end(), [&](const SampleFile& candidate) {
            return request.target == targetOf(candidate.path);
        });
        if (file == files_.end()) {
            response.status = 404;
            return response;
        }
        const qint64 size = file->content.size();
        qint64 start = 0;
        const std::optional<QByteArray> range = request.header("Range");
        // Only the open-ended form "bytes=N-" is treated as a range. In the ignored mode the
        // header is skipped here, so the response carries the whole file and no Content-Range.
        if (range && range->startsWith("bytes=") && range->endsWith('-') && rangeAnswer != RangeAnswer::ignored) {
            // "bytes=120000-" loses its first six characters and its final dash, leaving 120000.
            start = range->mid(6).chopped(1).toLongLong();
            // The last position in Content-Range is inclusive, hence size - 1: a 400,000-byte file
            // asked from 120000 gives "bytes 120000-399999/400000".
            const auto contentRange = [size](qint64 first, qint64 total) {
                return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(size - 1) + '/'
                    + QByteArray::number(total);
            };
            response.status = 206;
            switch (rangeAnswer) {
            case RangeAnswer::wrongStart:
                // Moves the header and the body together, so the response agrees with itself and
                // differs only from what was asked.
                ++start;
                response.headers.push_back({"Content-Range", contentRange(start, size)});
                break;
            case RangeAnswer::wrongTotal:
                response.headers.push_back({"Content-Range", contentRange(start, size + 1)});
                break;
            case RangeAnswer::refused:
                response.status = 416;
                response.headers.push_back({"Content-Range", "bytes */" + QByteArray::number(size)});
                // Returns before the body is filled and before a stall offset could be used up.
                return response;
            // Covers honoured and corrupt, whose headers are both correct.
            default: response.headers.push_back({"Content-Range", contentRange(start, size)});
            }
        }
        response.body = file->content.mid(start);
        // XOR with a nonzero value always changes the byte, while the length and headers stay
        // right, so the damage shows only in the content. Responses other than 206 are left alone.
        if (rangeAnswer == RangeAnswer::corrupt && response.status == 206)
            response.body[0] = char(response.body[0] ^ 0x5a);
        if (file->path == stalledFile && !stallOffsets.empty()) {
            // Turns a file offset into a count of body bytes: a stall at 240000 in a response that
            // starts at 120000 comes after 120000 bytes of body.
            response.stallAfterBodyBytes = stallOffsets.front() - start;
            // Each matching request consumes one offset; once the list is empty, responses run to
            // their end.
            stallOffsets.erase(stallOffsets.begin());
        }
        return response;
    }

    QString repository_;
    QString revision_;
    std::vector<SampleFile> files_;
};

qint64 sizeOf(const QString& path)
{
    const QFileInfo info(path);
    // -1 keeps a missing file apart from an empty one, so polling for a size can begin before the
    // file exists.
    return info.exists() ? info.size() : -1;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields an empty array, which fails the comparison with the
    // non-empty samples.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Holds one small file (100 bytes) and one large file (400,000 bytes), a hub that serves both, and
// a scratch models folder. Members are initialised in declaration order, so scratch must stay
// ahead of root, which is derived from it.
class ModelDownloadResumeTest : public testing::Test {
protected:
    ModelDownloadResumeTest()
        : root(scratch.file("models")),
          files({{"config.json", sampleBytes(100, 'a')}, {"model.safetensors", sampleBytes(400'000, 'w')}}),
          hub(QStringLiteral("mlx-community/Sample-Model-4bit"), sampleRevision)
    {
        for (const SampleFile& file : files)
            hub.serve(file);
    }

    // Installers made here share the same root, so what one leaves in the staging folder is found
    // by the next. The free space is fixed at 2^40 bytes, far more than the samples need, and the
    // download is pointed at the port of the local hub.
    std::unique_ptr<CompanionModelInstaller> makeInstaller(const ModelInstallationManifest& manifest)
    {
        const ModelHubHosts hosts(QStringLiteral("social.test"), QStringLiteral("b.test"));
        return std::make_unique<CompanionModelInstaller>(
            manifest, root, std::make_shared<CompanionModelHTTPDownload>(hosts, loopbackOptions(hub.server.port())),
            hosts, std::make_shared<FixedFreeSpaceProvider>(qint64(1) << 40));
    }

    QString stagingFolder() const { return ModelInstallationRun::stagingFolder(root, sampleRevision); }
    QString modelFolder() const { return ModelInstallationRun::modelFolder(root, sampleRevision); }
    // The partial file of the large model file; the small one is staged whole in these tests.
    QString partial() const { return stagingFolder() + u'/' + ModelInstallationRun::partialName(files[1].path); }

    ScratchDirectory scratch;
    QString root;
    std::vector<SampleFile> files;
    RangedHub hub;
};

}  // namespace

TEST_F(ModelDownloadResumeTest, InterruptionsAt30And60And90PercentContinueWithRanges)
{
    const qint64 size = files[1].content.size();
    // For 400,000 bytes the cuts are 120000, 240000 and 360000.
    const std::vector<qint64> cuts = {size * 3 / 10, size * 6 / 10, size * 9 / 10};
    hub.stalledFile = files[1].path;
    // The hub erases offsets from its own copy, so cuts stays intact for the loop and the final
    // checks.
    hub.stallOffsets = cuts;
    const auto installer = makeInstaller(manifestOf(files));
    // Bytes of the large file held when a round starts: 0, then 120000, then 240000. In the second
    // round the expected progress is (100 + 120000) / (100 + 400000), about 0.3002, even though
    // the partial file has already grown to the next cut when it is read.
    qint64 held = 0;
    for (const qint64 cut : cuts) {
        auto running = installer->resume();
        // The hub sends nothing past the cut, so the partial file settles at exactly this size and
        // the pause always lands at a known point.
        ASSERT_TRUE(spinUntil([&] { return sizeOf(partial()) == cut; })) << cut << " got " << sizeOf(partial());
        // A continued transfer starts at the share it already holds, not at the file's start.
        EXPECT_NEAR(installer->progress(), double(100 + held) / double(100 + size), 1e-9);
        installer->pause();
        // The paused task must finish before the status and the file are checked, and before the
        // next round calls resume again.
        awaitTask(std::move(running));
        ASSERT_EQ(installer->status(), Status::paused);
        EXPECT_EQ(sizeOf(partial()), cut) << "the interrupted transfer keeps its bytes";
        held = cut;
    }
    // All three stall offsets are used up, so this fourth request delivers the remaining 40,000
    // bytes.
    awaitTask(installer->resume());
    ASSERT_EQ(installer->status(), Status::ready) << int(installer->failure().value_or(Case::storage));
    EXPECT_EQ(contentOf(modelFolder() + "/model.safetensors"), files[1].content);
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
    EXPECT_EQ(hub.rangesFor(files[1].path),
              (std::vector<QByteArray>{"", "bytes=" + QByteArray::number(cuts[0]) + '-',
                                       "bytes=" + QByteArray::number(cuts[1]) + '-',
                                       "bytes=" + QByteArray::number(cuts[2]) + '-'}));
    // The small file finished in the first round and stays staged through all three pauses, so it
    // is requested once.
    EXPECT_EQ(hub.rangesFor(files[0].path).size(), 1u);
}

TEST_F(ModelDownloadResumeTest, BadRangeAnswersRestartTheFile)
{
    const qint64 cut = files[1].content.size() * 3 / 10;
    // An ignored range needs no second request, since that response already carries the whole
    // file. The wrong start, wrong total and refusal each cost a further request without a Range
    // header, and the hub answers that one in full whatever its mode.
    const struct {
        RangeAnswer answer;
        std::vector<QByteArray> ranges;  // the requests for the large file
    } rows[] = {
        {.answer = RangeAnswer::honoured, .ranges = {"bytes=" + QByteArray::number(cut) + '-'}},
        {.answer = RangeAnswer::ignored, .ranges = {"bytes=" + QByteArray::number(cut) + '-'}},
        {.answer = RangeAnswer::wrongStart, .ranges = {"bytes=" + QByteArray::number(cut) + '-', ""}},
        {.answer = RangeAnswer::wrongTotal, .ranges = {"bytes=" + QByteArray::number(cut) + '-', ""}},
        {.answer = RangeAnswer::refused, .ranges = {"bytes=" + QByteArray::number(cut) + '-', ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.answer));
        // Clears what the previous row installed, and the hub's records are cleared next, so each
        // row starts from the same state and counts its own requests.
        ModelInstallationRun::removeFiles(root, sampleRevision);
        hub.server.clearRecords();
        hub.rangeAnswer = row.answer;
        // Builds the state of an interrupted download by hand: the small file complete, and the
        // first 120,000 bytes of the large one under its partial name.
        writeFolder(stagingFolder(), {files[0]});
        writeBytes(partial(), files[1].content.first(cut));
        const auto installer = makeInstaller(manifestOf(files));
        awaitTask(installer->resume());
        ASSERT_EQ(installer->status(), Status::ready) << int(installer->failure().value_or(Case::storage));
        EXPECT_EQ(contentOf(modelFolder() + "/model.safetensors"), files[1].content);
        EXPECT_EQ(hub.rangesFor(files[1].path), row.ranges);
        EXPECT_TRUE(hub.rangesFor(files[0].path).empty()) << "a staged file is never fetched again";
    }
}

TEST_F(ModelDownloadResumeTest, WrongBytesInARangeAreNeverInstalled)
{
    const qint64 cut = files[1].content.size() / 2;
    // Both rows end with a file of the right length and the wrong content, once through the new
    // bytes and once through the bytes already on disk, so the length cannot reveal the damage.
    const struct {
        const char* name;
        RangeAnswer answer;
        QByteArray held;
    } rows[] = {
        {.name = "the hub sends a wrong byte", .answer = RangeAnswer::corrupt, .held = files[1].content.first(cut)},
        {.name = "the held part is damaged", .answer = RangeAnswer::honoured, .held = sampleBytes(cut, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelInstallationRun::removeFiles(root, sampleRevision);
        hub.server.clearRecords();
        hub.rangeAnswer = row.answer;
        writeFolder(stagingFolder(), {files[0]});
        writeBytes(partial(), row.held);
        const auto installer = makeInstaller(manifestOf(files));
        awaitTask(installer->resume());
        EXPECT_EQ(installer->status(), Status::failed);
        EXPECT_EQ(installer->failure(), Case::invalidModel);
        EXPECT_FALSE(QFileInfo::exists(modelFolder()));
        EXPECT_FALSE(QFileInfo::exists(partial())) << "a file that failed its digest is not continued";

        // The next attempt starts that file from its first byte.
        hub.rangeAnswer = RangeAnswer::honoured;
        // The same installer is resumed after its failure, so a failed status must not prevent
        // another attempt.
        awaitTask(installer->resume());
        ASSERT_EQ(installer->status(), Status::ready);
        EXPECT_EQ(contentOf(modelFolder() + "/model.safetensors"), files[1].content);
        // The last request has no Range header, which shows that none of the rejected bytes were
        // reused.
        EXPECT_EQ(hub.rangesFor(files[1].path).back(), QByteArray());
    }
}

TEST_F(ModelDownloadResumeTest, LeftoversThatCannotBeContinuedGo)
{
    // Besides the finished small file, the staging folder gets three leftovers: a partial under an
    // unrelated name, one that is a byte longer than its file, and one for a file that is already
    // staged.
    writeFolder(stagingFolder(), {files[0]});
    writeBytes(stagingFolder() + "/.partial-C0FFEE00-0000-4000-8000-000000000000", "old");
    writeBytes(partial(), sampleBytes(files[1].content.size() + 1, 'q'));  // longer than the file
    writeBytes(stagingFolder() + u'/' + ModelInstallationRun::partialName(files[0].path), "done already");
    const auto installer = makeInstaller(manifestOf(files));
    awaitTask(installer->resume());
    ASSERT_EQ(installer->status(), Status::ready);
    // QDir::Hidden makes names with a leading dot show up, so a leftover such as ".partial-..."
    // carried into the model folder would fail this comparison.
    EXPECT_EQ(QDir(modelFolder()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"config.json", "model.safetensors"}));
    // The oversized partial is dropped, so the large file is fetched once, from its start.
    EXPECT_EQ(hub.rangesFor(files[1].path), std::vector<QByteArray>{""});
}

// An entry laid out like each shipped one (its repository, revision and file names, with small
// files of its own) installs from the local hub at the addresses the hub uses.
TEST(ShippedLayoutInstallTest, EachShippedLayoutInstallsFromTheLocalHub)
{
    QFile resource(CompanionModelCatalog::resourcePath());
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const CompanionModelCatalog catalog(resource.readAll());
    char seed = 'a';
    for (const CompanionModelDescriptor& model : catalog.models()) {
        SCOPED_TRACE(model.id.toStdString());
        ScratchDirectory scratch;
        std::vector<SampleFile> files;
        // The size grows by one and the seed changes with each file, so two files swapped during
        // installation would not match their expected content.
        for (const ModelInstallationManifest::File& file : model.manifest.files())
            files.push_back({file.path, sampleBytes(64 + files.size(), seed++)});
        const ModelInstallationManifest manifest = manifestOf(files, model.revision);
        // manifestOf is not given the repository, so its file entries are put into a manifest that
        // carries the model's own repository and revision; the hub below is built with the same
        // pair, and the request targets have to match.
        const ModelInstallationManifest shaped(model.repository, model.revision, manifest.files());
        RangedHub hub(model.repository, model.revision);
        for (const SampleFile& file : files)
            hub.serve(file);
        const ModelHubHosts hosts(QStringLiteral("social.test"), QStringLiteral("b.test"));
        CompanionModelInstaller installer(
            shaped, scratch.file("models"),
            std::make_shared<CompanionModelHTTPDownload>(hosts, loopbackOptions(hub.server.port())), hosts,
            std::make_shared<FixedFreeSpaceProvider>(qint64(1) << 40));
        awaitTask(installer.resume());
        ASSERT_EQ(installer.status(), Status::ready) << int(installer.failure().value_or(Case::storage));
        EXPECT_TRUE(CompanionModelInstaller::isInstalled(model.revision, scratch.file("models")));
        for (const SampleFile& file : files) {
            // One request per file shows that nothing was fetched twice or skipped.
            EXPECT_EQ(hub.rangesFor(file.path).size(), 1u) << file.path.toStdString();
            EXPECT_EQ(contentOf(scratch.file("models/" + model.revision + u'/' + file.path)), file.content);
        }
    }
}
