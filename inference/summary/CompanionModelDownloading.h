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

    // Fetches `from` into the new file `to` (nothing may exist there), which afterwards holds
    // exactly `expectedBytes` bytes. A stop of `stop` ends the call with TransportError cancelled
    // (during the transfer) or CancellationError; an unacceptable response is network and a
    // transfer larger than expected invalidModel (CompanionModelInstallerFailure); other transport
    // failures are TransportError, file failures FileSystemError.
    virtual void download(const QUrl& from, const QString& to, qint64 expectedBytes, const Progress& progress,
                          const std::stop_token& stop) const = 0;
};

}  // namespace pellora
