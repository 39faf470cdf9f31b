#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <stop_token>

namespace pellora {

// Fetches one model file. Blocking: it runs on the installation's worker thread.
class CompanionModelDownloading {
public:
    // Receives the bytes of this file received so far; may be called on any thread.
    using Progress = std::function<void(qint64 receivedBytes)>;

    virtual ~CompanionModelDownloading() = default;

    // Fetches `from` into the file `to`, which afterwards holds exactly `expectedBytes` bytes.
    // When `to` already exists it holds the first bytes of an earlier, interrupted transfer of the
    // same file, and the transport may continue after them instead of starting again; a prefix
    // that cannot be continued is replaced. The caller checks the digest of the whole file: a
    // continuation can waste time but never passes wrong bytes. When the call fails, `to` keeps
    // whatever it received. Progress counts the bytes `to` holds. A stop of `stop` ends the call
    // with TransportError cancelled (during the transfer) or CancellationError; an unacceptable
    // response is network and a transfer larger than expected invalidModel
    // (CompanionModelInstallerFailure); other transport failures are TransportError, file
    // failures FileSystemError.
    virtual void download(const QUrl& from, const QString& to, qint64 expectedBytes, const Progress& progress,
                          const std::stop_token& stop) const = 0;
};

}  // namespace pellora
