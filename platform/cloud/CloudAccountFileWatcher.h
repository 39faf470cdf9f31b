#pragma once

#include "platform/cloud/CloudAccount.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace pellora {

// Watches one account file and calls onChange, on the thread this object lives in, each time the
// account it records (status or user) differs from the one seen before. File-system events give
// prompt delivery; the poll covers file systems that do not report them.
class CloudAccountFileWatcher : public QObject {
    Q_OBJECT
public:
    CloudAccountFileWatcher(QString path, std::function<void()> onChange, std::chrono::milliseconds pollInterval,
                            QObject* parent = nullptr);

private:
    void check();
    void rewatch();

    QString path_;
    std::function<void()> onChange_;
    CloudAccount last_;
    QFileSystemWatcher watcher_;
    QTimer poll_;
};

}  // namespace pellora
