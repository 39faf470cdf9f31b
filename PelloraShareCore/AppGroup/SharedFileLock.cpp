/*
 * Takes and releases the directory lock for withLock, with a per-thread flag that turns a nested
 * attempt into an error before the file lock is touched.
 */
#include "PelloraShareCore/AppGroup/SharedFileLock.h"

#include "platform/foundation/FileSystemError.h"

namespace pellora {

namespace {

thread_local bool holdsSharedFileLock = false;

FileLock acquireOnce(const SharedFileLock& lock)
{
    if (holdsSharedFileLock)
        throw SharedCompanionStoreError(SharedCompanionStoreError::Case::storageUnavailable);
    try {
        return FileLock::acquire(lock.lockFilePath(), FileLock::Mode::Exclusive);
    } catch (const FileSystemError&) {
        throw SharedCompanionStoreError(SharedCompanionStoreError::Case::storageUnavailable);
    }
}

}  // namespace

SharedFileLock::Holder::Holder(const SharedFileLock& lock) : lock_(acquireOnce(lock))
{
    // Set only once lock_ is held: if acquireOnce throws, the destructor does not run and an outer
    // holder's flag stays as it was.
    holdsSharedFileLock = true;
}

SharedFileLock::Holder::~Holder()
{
    lock_.release();
    holdsSharedFileLock = false;
}

}  // namespace pellora
