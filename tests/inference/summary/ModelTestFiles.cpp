#include "ModelTestFiles.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sha256.h"
#include "tests/support/HttpsTestServer.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace pellora::test {

QByteArray sampleBytes(qint64 size, char seed)
{
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < data.size(); ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = char(state >> 24);
    }
    return data;
}

CompanionModelHTTPDownload::Options loopbackOptions(quint16 port)
{
    CompanionModelHTTPDownload::Options options;
    options.loadingOptions.caBundlePath = testCaBundlePath();
    options.loadingOptions.connectTo = {"::127.0.0.1:" + QByteArray::number(port)};
    return options;
}

void writeBytes(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

ModelInstallationManifest::File SampleFile::entry() const
{
    return {.path = path, .bytes = content.size(), .sha256 = Sha256::hexString(content)};
}

void writeFolder(const QString& folder, const std::vector<SampleFile>& files)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const SampleFile& file : files)
        writeBytes(folder + u'/' + file.path, file.content);
}

ModelInstallationManifest manifestOf(const std::vector<SampleFile>& files, const QString& revision)
{
    std::vector<ModelInstallationManifest::File> entries;
    for (const SampleFile& file : files)
        entries.push_back(file.entry());
    return ModelInstallationManifest(QStringLiteral("mlx-community/Sample-Model-4bit"), revision, std::move(entries));
}

void FakeModelDownload::serve(const QString& path, QByteArray content)
{
    const std::lock_guard lock(mutex_);
    files_[path] = std::move(content);
}

void FakeModelDownload::failWith(const QString& path, std::exception_ptr error)
{
    const std::lock_guard lock(mutex_);
    failures_[path] = std::move(error);
}

void FakeModelDownload::holdTransfers(const QString& path)
{
    const std::lock_guard lock(mutex_);
    held_ = path;
    released_ = false;
}

void FakeModelDownload::release()
{
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

QStringList FakeModelDownload::requestedAddresses() const
{
    const std::lock_guard lock(mutex_);
    return requested_;
}

bool FakeModelDownload::isHolding() const
{
    const std::lock_guard lock(mutex_);
    return holding_;
}

void FakeModelDownload::download(const QUrl& from, const QString& to, qint64 expectedBytes, const Progress& progress,
                                 const std::stop_token& stop) const
{
    (void)expectedBytes;
    const QString name = from.path().section(u'/', -1);
    QByteArray content;
    bool hold = false;
    {
        const std::lock_guard lock(mutex_);
        requested_.append(from.toString());
        if (const auto failure = failures_.constFind(name); failure != failures_.constEnd())
            std::rethrow_exception(*failure);
        content = files_.value(name);
        hold = name == held_;
    }
    if (hold) {
        progress(content.size() / 2);
        // Made and destroyed without the lock: it may run inline, and its destruction waits for it.
        const std::stop_callback wake(stop, [this] {
            const std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
        bool released;
        {
            std::unique_lock lock(mutex_);
            holding_ = true;
            changed_.wait(lock, [&] { return released_ || stop.stop_requested(); });
            holding_ = false;
            released = released_;
        }
        if (!released)
            throw CancellationError();
    }
    if (extraReport_)
        progress(*extraReport_);
    progress(content.size());
    FileSystem::writeAtomically(to, content);
}

}  // namespace pellora::test
