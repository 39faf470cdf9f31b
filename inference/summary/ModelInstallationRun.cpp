/*
 * Puts a verified model folder in place under a root directory, or checks the one already there. A
 * run first validates the root, then either verifies the existing folder or works in a staging
 * folder: it sorts out leftovers, verifies what is staged, checks the free space, and downloads
 * and verifies the rest file by file. One rename of the whole staging folder ends it. All state
 * between runs lies in file names, so the order of verifying before renaming is what gives a name
 * its meaning.
 */
#include "inference/summary/ModelInstallationRun.h"

#include "inference/summary/CompanionModelInstallerFailure.h"
#include "inference/summary/ModelFileChecks.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/network/TransportError.h"
#include "platform/system/FreeSpaceProvider.h"

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace pellora {

namespace {

using Failure = CompanionModelInstallerFailure;

[[noreturn]] void fail(Failure::Case errorCase)
{
    throw Failure(errorCase);
}

// Returns the complete list, so a caller can delete entries without disturbing a directory read in
// progress.
QStringList directoryEntries(const QString& path)
{
    DIR* directory = ::opendir(QFile::encodeName(path).constData());
    if (!directory)
        throw FileSystemError::fromErrno(QStringLiteral("opendir"), path);
    QStringList names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    // Saved before closedir, which may overwrite errno.
    const int readError = errno;
    ::closedir(directory);
    if (readError != 0)
        throw FileSystemError(QStringLiteral("readdir"), path, readError);
    return names;
}

void makeDirectory(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("mkdir"), path);
}

// The size of a regular file (not following a link); 0 for anything else or nothing.
qint64 regularFileSize(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return status.st_size;
}

double fraction(qint64 bytes, qint64 total)
{
    return double(bytes) / double(total);
}

// Verifies every manifest file of an existing model folder.
void verifyModelFolder(const QString& folder, const ModelInstallationManifest& manifest,
                       const ModelInstallationRun::Progress& progress, const std::stop_token& stop)
{
    ModelFileChecks::requireModelDirectory(folder);
    const qint64 total = manifest.totalBytes();
    qint64 verified = 0;
    for (const ModelInstallationManifest::File& file : manifest.files()) {
        try {
            ModelFileChecks::verifyModelFile(folder + u'/' + file.path, file.bytes, file.sha256, stop);
        } catch (const CancellationError&) {
            // Cancellation has to leave before the catch-all below, which would report it as an
            // invalid model.
            throw CancellationError();
        } catch (...) {
            fail(Failure::Case::invalidModel);
        }
        // Files of 30 and 70 bytes report 0.3 and then 1.0.
        verified += file.bytes;
        progress(false, fraction(verified, total));
    }
}

}  // namespace

QString ModelInstallationRun::partialName(const QString& path)
{
    return QLatin1String(partialPrefix) + path;
}

QString ModelInstallationRun::modelFolder(const QString& root, const QString& revision)
{
    return root + u'/' + revision;
}

QString ModelInstallationRun::stagingFolder(const QString& root, const QString& revision)
{
    // A sibling of the model folder, so the final move is a rename within one directory.
    return root + QStringLiteral("/.") + revision + QStringLiteral(".download");
}

void ModelInstallationRun::prepareModelRoot(const QString& root)
{
    if (!root.startsWith(u'/'))
        fail(Failure::Case::storage);
    const std::optional<QString> resolved = FileSystem::resolvedPath(root);
    // Compared before anything is created, so a root that leads through a link is refused with
    // nothing made behind it.
    if (!resolved || *resolved != root)
        fail(Failure::Case::storage);
    FileSystem::createDirectories(root, FileSystem::DirectoryPermissions::Default);
    ModelFileChecks::requireModelDirectory(root);
}

void ModelInstallationRun::removeFiles(const QString& root, const QString& revision)
{
    // Refuses an unsuitable root before anything is deleted; as a side effect it creates a root
    // that is missing.
    prepareModelRoot(root);
    for (const QString& folder : {modelFolder(root, revision), stagingFolder(root, revision)}) {
        if (ModelFileChecks::modelItemExists(folder))
            FileSystem::remove(folder);
    }
}

std::optional<QString> ModelInstallationRun::run(const QString& root, const ModelInstallationManifest& manifest,
                                                 bool allowDownload, const Context& context,
                                                 const std::stop_token& stop)
{
    const Progress& progress = context.progress;
    prepareModelRoot(root);
    const QString model = modelFolder(root, manifest.revision());
    if (ModelFileChecks::modelItemExists(model)) {
        verifyModelFolder(model, manifest, progress, stop);
        return model;
    }
    // Only the root may have been created so far, so a run without permission to download leaves
    // no staging folder.
    if (!allowDownload)
        return std::nullopt;

    const QString staging = stagingFolder(root, manifest.revision());
    if (ModelFileChecks::modelItemExists(staging))
        ModelFileChecks::requireModelDirectory(staging);
    else
        makeDirectory(staging);
    // Interrupted transfers stay for a ranged continuation: a regular, non-empty file under the
    // partial name of a manifest file, shorter than or as long as that file. Anything else
    // under the prefix goes.
    for (const QString& name : directoryEntries(staging)) {
        if (!name.startsWith(QLatin1String(partialPrefix)))
            continue;
        const QString path = staging + u'/' + name;
        const auto& files = manifest.files();
        const auto owner
            = std::find_if(files.begin(), files.end(), [&name](const ModelInstallationManifest::File& file) {
                  return name == partialName(file.path);
              });
        const qint64 held = regularFileSize(path);
        // A full-length partial file stays too: its transfer may have ended just before
        // verification. For a file of 100 bytes, 40 or 100 held bytes stay, while 0 or 101 go. A
        // link or a directory counts as 0 and goes. The owner is dereferenced only after the first
        // test has found one.
        const bool resumable = owner != files.end() && held > 0 && held <= owner->bytes;
        if (!resumable)
            FileSystem::remove(path);
    }

    const qint64 total = manifest.totalBytes();
    qint64 completed = 0;
    std::vector<const ModelInstallationManifest::File*> pending;
    for (const ModelInstallationManifest::File& file : manifest.files()) {
        const QString staged = staging + u'/' + file.path;
        try {
            ModelFileChecks::verifyModelFile(staged, file.bytes, file.sha256, stop);
            completed += file.bytes;
            FileSystem::removeIfExists(staging + u'/' + partialName(file.path));
        } catch (const CancellationError&) {
            throw CancellationError();
        } catch (...) {
            // Whatever made verification fail, the item must go if it is there, because the move
            // after the download does not replace an existing file.
            if (ModelFileChecks::modelItemExists(staged))
                FileSystem::remove(staged);
            // Points into the manifest's own list, which the caller's reference keeps alive for
            // the whole run.
            pending.push_back(&file);
        }
    }

    const std::optional<qint64> available = context.freeSpace.availableBytes(root);
    // An unknown amount of free space is refused like too little. With 1000 MiB in all and 400 MiB
    // verified, 664 MiB must be free; bytes held in partial files still count as missing.
    if (!available || *available < (total - completed) + freeSpaceMargin)
        fail(Failure::Case::insufficientSpace);

    for (const ModelInstallationManifest::File* file : pending) {
        checkCancellation(stop);
        const QString partial = staging + u'/' + partialName(file->path);
        // An interrupted transfer keeps its bytes for the next run to continue; a file that
        // failed for its content, or holds nothing, goes.
        bool keepPartial = false;
        // Runs at the end of each pass, by exception too, and reads keepPartial as it stands then.
        // After a successful move the partial name is gone and nothing is left to remove.
        // File-system errors are swallowed because an exception leaving a destructor during
        // unwinding would end the program.
        const ScopeGuard removePartial([&partial, &keepPartial] {
            try {
                if (!keepPartial || regularFileSize(partial) == 0)
                    FileSystem::removeIfExists(partial);
            } catch (const FileSystemError&) {}
        });
        const QUrl source = context.hub.downloadAddress(manifest, file->path);
        // A continued transfer starts at the share its partial file already holds.
        progress(true, fraction(completed + std::min(regularFileSize(partial), file->bytes), total));
        const qint64 start = completed;
        const qint64 size = file->bytes;
        try {
            context.transport.download(
                source, partial, size,
                [&progress, start, size, total](qint64 received) {
                    // Clamped so that an odd count cannot push the share outside this file's part.
                    // With 200 bytes in all, 50 done and a file of 100, 40 received gives 0.45,
                    // and 130 gives 0.75.
                    progress(true, fraction(start + std::min(std::max<qint64>(received, 0), size), total));
                },
                stop);
        } catch (const CancellationError&) {
            keepPartial = true;
            throw;
        } catch (const TransportError&) {
            keepPartial = true;
            throw;
        } catch (const Failure& failure) {
            // Other installer failures leave the flag false, so the guard drops the bytes and the
            // next run starts this file afresh.
            keepPartial = failure.errorCase() == Failure::Case::network;
            throw;
        }
        const qint64 after = completed + size;
        progress(false, fraction(after, total));
        // Must come before the move: a wrong digest throws here, and the file never gets its final
        // name.
        ModelFileChecks::verifyModelFile(partial, size, file->sha256, stop);
        checkCancellation(stop);
        FileSystem::moveNoReplace(partial, staging + u'/' + file->path);
        completed = after;
    }

    checkCancellation(stop);
    // The model folder appears complete in one step, so a run stopped earlier leaves only the
    // staging folder.
    FileSystem::moveNoReplace(staging, model);
    return model;
}

}  // namespace pellora
