/*
 * Runs the legacy library export from a guarded main-thread entry to a file on disk. The outer
 * coroutine owns the busy flag and turns the outcome into a notice, while the inner one imports
 * pending inbox items, awaits the summary snapshot, encodes the backup and only then asks for a
 * path. The bytes come from a stored closure that reaches the repository and the container through
 * weak references, so a missing library surfaces as an exception.
 */
#include "PelloraMac/Shell/CompanionMacController.h"

#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"
#include "PelloraKit/LibraryServices/BackupCodec.h"
#include "PelloraKit/LibraryServices/BackupService.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/SavePanel.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcExport, "LegacyExport")

CompanionMacController::LegacyLibraryExporter CompanionMacController::makeLegacyLibraryExporter(
    std::weak_ptr<SqliteBookmarkRepository> repository, std::weak_ptr<ModelContainer> container, const Clock& clock)
{
    // The closure does not keep the library alive, and it holds the clock by reference, so the
    // clock must outlive it.
    return [repository = std::move(repository), container = std::move(container),
            &clock](const CompanionSummarySnapshot& snapshot) {
        const auto saving = repository.lock();
        const auto library = container.lock();
        // Throwing instead of returning empty bytes stops writeExport before the save panel
        // appears.
        if (!saving || !library)
            throw CancellationError();
        // Saved before the container is read, so the backup is taken after the repository has
        // written its changes.
        saving->save();
        const LibraryBackup backup = BackupService(library, clock).exportLibrary(snapshot);
        return BackupCodec::encode(backup);
    };
}

QCoro::Task<CompanionSummarySnapshot> CompanionMacController::legacySnapshot()
{
    if (dependencies_.legacySnapshot) {
        auto reading = dependencies_.legacySnapshot();
        co_return co_await std::move(reading);
    }
    auto reading = session_->legacySummarySnapshot();
    co_return co_await std::move(reading);
}

QCoro::Task<void> CompanionMacController::exportLegacyLibrary()
{
    requireMainThread("CompanionMacController::exportLegacyLibrary");
    // The flag is set below before the first suspension, so a second call on the main thread
    // returns here and leaves the running export alone.
    if (exportingLegacyLibrary_ || !legacyLibraryExporter_)
        co_return;
    const auto self = shared_from_this();
    // A stop source cannot be reset once stopped, so each export gets a new one.
    exportStop_ = std::stop_source();
    setExportingLegacyLibrary(true);
    bool written = false;
    try {
        auto writing = writeExport(self);
        written = co_await std::move(writing);
    } catch (const std::exception& error) {
        qCWarning(lcExport) << "export failed:" << error.what();
        setNoticeKey(QStringLiteral("legacy.exportFailed"));
        setExportingLegacyLibrary(false);
        co_return;
    } catch (...) {
        setNoticeKey(QStringLiteral("legacy.exportFailed"));
        setExportingLegacyLibrary(false);
        co_return;
    }
    // Cancelling the panel is neither success nor failure, so the notice keeps its earlier value.
    if (written)
        setNoticeKey(QStringLiteral("legacy.exported"));
    setExportingLegacyLibrary(false);
}

// True when a file was written, false when the user cancelled; the failures throw.
QCoro::Task<bool> CompanionMacController::writeExport(std::shared_ptr<CompanionMacController> self)
{
    if (self->inboxImporter_)
        self->inboxImporter_->importPending();
    auto reading = self->legacySnapshot();
    const CompanionSummarySnapshot snapshot = co_await std::move(reading);
    const QByteArray bytes = self->legacyLibraryExporter_(snapshot);

    if (!self->dependencies_.savePanel)
        co_return false;
    // A quit closes the panel (beginShutdown stops this export's source); nothing is written then.
    const std::stop_source closing = self->exportStop_;
    // The local copy shares its stop state with the member, so a stop requested during the wait is
    // still seen below.
    auto asking = self->dependencies_.savePanel->choosePath(
        SavePanel::Request{QString::fromLatin1(exportFileName), QString::fromLatin1(exportNameFilter)},
        closing.get_token());
    const std::optional<QString> path = co_await std::move(asking);
    if (!path || closing.stop_requested())
        co_return false;
    FileSystem::writeAtomically(*path, bytes);
    co_return true;
}

}  // namespace pellora
