#pragma once

#include "inference/summary/CompanionModelDownloading.h"
#include "inference/summary/CompanionModelHTTPDownload.h"
#include "inference/summary/ModelInstallationManifest.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace pellora::test {

inline const QString sampleRevision = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

// Deterministic content of `size` bytes, different for each seed.
QByteArray sampleBytes(qint64 size, char seed = 'a');
void writeBytes(const QString& path, const QByteArray& data);

struct SampleFile {
    QString path;
    QByteArray content;
    ModelInstallationManifest::File entry() const;
};
// Creates `folder` with its parents and writes each file into it.
void writeFolder(const QString& folder, const std::vector<SampleFile>& files);
ModelInstallationManifest manifestOf(const std::vector<SampleFile>& files, const QString& revision = sampleRevision);

// The HTTPS transport's options that send every host to the test server at `port` on 127.0.0.1
// and trust the test CA.
CompanionModelHTTPDownload::Options loopbackOptions(quint16 port);

// A transport that serves files from memory by the last part of the address, on the calling
// thread. It can hold a transfer until it is stopped or released, and fail on purpose.
class FakeModelDownload final : public CompanionModelDownloading {
public:
    void serve(const QString& path, QByteArray content);
    // The next downloads of `path` throw this.
    void failWith(const QString& path, std::exception_ptr error);
    // Transfers of `path` report half the file, then wait until released or stopped (then
    // CancellationError, as a transport may end).
    void holdTransfers(const QString& path);
    void release();
    // Progress reported on top of the real counts (to test that the run clamps them).
    void alsoReport(qint64 received) { extraReport_ = received; }

    void download(const QUrl& from, const QString& to, qint64 expectedBytes, const Progress& progress,
                  const std::stop_token& stop) const override;

    QStringList requestedAddresses() const;
    bool isHolding() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    QMap<QString, QByteArray> files_;
    QMap<QString, std::exception_ptr> failures_;
    QString held_;
    bool released_ = false;
    mutable bool holding_ = false;
    std::optional<qint64> extraReport_;
    mutable QStringList requested_;
};

}  // namespace pellora::test
