/*
 * Compares the account file with the last account seen and reports a difference. Directory events,
 * file events and the optional poll all lead to check, which renews the watches, reads the file
 * and calls onChange_ only when the parsed account differs.
 */
#include "platform/cloud/CloudAccountFileWatcher.h"

#include <QFileInfo>

namespace pellora {

CloudAccountFileWatcher::CloudAccountFileWatcher(QString path, std::function<void()> onChange,
                                                 std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent), path_(std::move(path)), onChange_(std::move(onChange)), last_(CloudAccount::read(path_))
{
    // The file is replaced by rename, so the directory is what reports it.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &CloudAccountFileWatcher::check);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &CloudAccountFileWatcher::check);
    // QFileSystemWatcher drops a file once it is removed or replaced, so check repeats this call
    // on every event.
    rewatch();
    if (pollInterval.count() > 0) {
        connect(&poll_, &QTimer::timeout, this, &CloudAccountFileWatcher::check);
        poll_.start(pollInterval);
    }
}

void CloudAccountFileWatcher::rewatch()
{
    const QString directory = QFileInfo(path_).absolutePath();
    if (!watcher_.directories().contains(directory))
        watcher_.addPath(directory);
    if (!watcher_.files().contains(path_) && QFileInfo::exists(path_))
        watcher_.addPath(path_);
}

void CloudAccountFileWatcher::check()
{
    rewatch();
    CloudAccount current = CloudAccount::read(path_);
    if (current == last_)
        return;
    // Stored before the callback runs, so a check triggered from inside it compares against the
    // new account.
    last_ = std::move(current);
    onChange_();
}

}  // namespace pellora
