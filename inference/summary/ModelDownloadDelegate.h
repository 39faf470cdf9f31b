#pragma once

#include "inference/summary/CompanionModelDownloading.h"

#include <mutex>

namespace pellora {

// The size guard and progress of one download. The transfer asks it after every piece of the
// body; the guard and the last reported count live under a mutex, and the caller's progress is
// called outside it.
class ModelDownloadDelegate {
public:
    ModelDownloadDelegate(qint64 expectedBytes, CompanionModelDownloading::Progress progress);
    ModelDownloadDelegate(const ModelDownloadDelegate&) = delete;
    ModelDownloadDelegate& operator=(const ModelDownloadDelegate&) = delete;

    // After `totalWritten` body bytes, with `totalExpected` the announced length (negative when
    // there is none). False when the transfer must stop for being larger than expected, which is
    // then recorded. Otherwise reports `totalWritten` when it reached `expectedBytes` exactly or is
    // at least 1 MiB past the last report.
    bool didWriteData(qint64 totalWritten, qint64 totalExpected);

    // The transfer dropped what it held and starts again from the first byte: reports 0.
    void didRestart();

    bool rejectedSize() const;
    qint64 expectedBytes() const { return expectedBytes_; }

    static constexpr qint64 reportStep = 1024 * 1024;

private:
    const qint64 expectedBytes_;
    const CompanionModelDownloading::Progress progress_;
    mutable std::mutex mutex_;
    bool rejectedSize_ = false;
    qint64 reportedBytes_ = 0;
};

}  // namespace pellora
