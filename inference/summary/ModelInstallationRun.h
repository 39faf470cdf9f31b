#pragma once

#include "inference/summary/CompanionModelDownloading.h"
#include "inference/summary/ModelHubHosts.h"
#include "inference/summary/ModelInstallationManifest.h"

#include <QString>
#include <functional>
#include <optional>
#include <stop_token>

namespace pellora {

class FreeSpaceProvider;

// The file work behind installing a model under a models directory (the root):
//   root/R/                         the model folder (R: the manifest's revision), only ever made
//                                   by renaming a staging folder whose files all verified
//   root/.R.download/               the staging folder: verified files under their own names
//   root/.R.download/.partial-PATH  the transfer of manifest file PATH in progress, or interrupted:
//                                   kept (when it holds bytes) so that the next run continues it
//                                   where it ended; only the digest of the whole file admits it
// Blocking; runs on a worker thread and touches nothing but its arguments and those folders.
class ModelInstallationRun {
public:
    // (true while a file is transferred, false while files are verified; fraction of all bytes)
    using Progress = std::function<void(bool downloading, double fraction)>;

    struct Context {
        const CompanionModelDownloading& transport;
        const ModelHubHosts& hub;
        const FreeSpaceProvider& freeSpace;
        Progress progress;
    };

    // Free space needed beyond the missing bytes.
    static constexpr qint64 freeSpaceMargin = 64 * 1024 * 1024;

    // Verifies an existing model folder and returns it (any failing file, a file-system error
    // included, is invalidModel; nothing is repaired). Without one: nothing when `allowDownload`
    // is false; else stages, checks the free space once, fetches what is missing one file at a
    // time, verifies it, and renames the staging folder into place. Throws
    // CompanionModelInstallerFailure, CancellationError, TransportError or FileSystemError.
    static std::optional<QString> run(const QString& root, const ModelInstallationManifest& manifest,
                                      bool allowDownload, const Context& context, const std::stop_token& stop);

    // Makes sure `root` may hold models: an absolute path that equals itself with every link
    // resolved (for a root not there yet, its longest existing ancestor resolved and the rest
    // appended), else storage; then creates it with its parents (a FileSystemError unchanged) and
    // requires a directory.
    static void prepareModelRoot(const QString& root);

    // Deletes root/R/ and then root/.R.download/ where they exist, after prepareModelRoot; the
    // first failure is thrown and the rest not attempted.
    static void removeFiles(const QString& root, const QString& revision);

    static QString modelFolder(const QString& root, const QString& revision);
    static QString stagingFolder(const QString& root, const QString& revision);
    // ".partial-" followed by the manifest path (which never begins with ".").
    static QString partialName(const QString& path);
    static constexpr const char* partialPrefix = ".partial-";
};

}  // namespace pellora
