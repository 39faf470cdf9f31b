/*
 * Stops a download that outgrows its expected size and thins out its progress reports, deciding
 * under the mutex and calling the progress function after unlocking.
 */
#include "inference/summary/ModelDownloadDelegate.h"

namespace pellora {

ModelDownloadDelegate::ModelDownloadDelegate(qint64 expectedBytes, CompanionModelDownloading::Progress progress)
    : expectedBytes_(expectedBytes), progress_(std::move(progress))
{}

bool ModelDownloadDelegate::didWriteData(qint64 totalWritten, qint64 totalExpected)
{
    {
        const std::lock_guard lock(mutex_);
        if (expectedBytes_ < totalWritten || expectedBytes_ < totalExpected) {
            rejectedSize_ = true;
            return false;
        }
        // The exact final size skips the step test: with 1.5 MiB expected, a report at 1 MiB is
        // still followed by one at the end.
        if (totalWritten != expectedBytes_ && totalWritten - reportedBytes_ < reportStep)
            return true;
        reportedBytes_ = totalWritten;
    }
    if (progress_)
        progress_(totalWritten);
    return true;
}

void ModelDownloadDelegate::didRestart()
{
    {
        const std::lock_guard lock(mutex_);
        // Otherwise the restarted count would go unreported until it passed the old one.
        reportedBytes_ = 0;
    }
    if (progress_)
        progress_(0);
}

bool ModelDownloadDelegate::rejectedSize() const
{
    const std::lock_guard lock(mutex_);
    return rejectedSize_;
}

}  // namespace pellora
