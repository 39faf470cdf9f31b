/*
 * Runs the controller's legacy library export from the snapshot to the written file. The
 * controller reads a snapshot, gives it to the exporter, asks the save panel for a path and writes
 * the bytes there, so an early failure opens no panel. The outcome is read from the notice key,
 * the exporting flag and the file itself. One test calls the app's own exporter directly to check
 * that it saves pending edits before it encodes the library.
 */
#include "tests/fixtures/PelloraMac/CompanionMacControllerFixture.h"

#include "PelloraKit/LibraryServices/BackupCodec.h"
#include "PelloraKit/LibraryServices/BackupFailure.h"
#include "PelloraKit/LibraryServices/LibraryBackup.h"

namespace pellora::test {
namespace {

class CompanionMacControllerExportTest : public ControllerFixture {
public:
    std::shared_ptr<CompanionMacController> exporting(CompanionMacController::LegacyLibraryExporter exporter)
    {
        return controller(primary(), dependencies(), std::move(exporter));
    }
    QString target() const { return scratch.path() + QStringLiteral("/export/Pellora-library.json"); }

    // Counts exporter calls, which shows whether a second request ran the exporter again.
    int exports = 0;
    // Ignores the snapshot and returns fixed bytes, so the written file can be compared exactly.
    CompanionMacController::LegacyLibraryExporter bytes = [this](const CompanionSummarySnapshot&) {
        ++exports;
        return QByteArray("{\"format\":\"export\"}");
    };
};

TEST_F(CompanionMacControllerExportTest, TheExportersBytesGoWhereThePanelSays)
{
    // The folder has to exist beforehand, since the export does not create it. The older file
    // shows that an existing file is replaced.
    FileSystem::createDirectories(scratch.path() + "/export", FileSystem::DirectoryPermissions::Default);
    FileSystem::writeAtomically(target(), "older file");
    savePanel->answer = target();
    const auto made = exporting(bytes);
    awaitTask(made->exportLegacyLibrary());
    EXPECT_EQ(made->noticeKey(), "legacy.exported");
    EXPECT_FALSE(made->exportingLegacyLibrary());
    EXPECT_EQ(FileSystem::readFile(target()), "{\"format\":\"export\"}");
    ASSERT_EQ(savePanel->requests.size(), 1);
    EXPECT_EQ(savePanel->requests[0].proposedName, "Pellora-library.json");
    EXPECT_EQ(savePanel->requests[0].nameFilter, "JSON (*.json)");
    EXPECT_EQ(snapshotReads, 1);
}

TEST_F(CompanionMacControllerExportTest, FailuresEndInTheFailureNoticeAndWriteNothing)
{
    // Builds a backup that the encoder must refuse. The text alone has 50 × 1024 × 1024 = 52428800
    // characters, and the other fields and the JSON syntax come on top.
    const auto tooLarge = [this](const CompanionSummarySnapshot&) -> QByteArray {
        ++exports;
        LibraryBackup backup;
        backup.format = QStringLiteral("pellora-library");
        backup.version = 1;
        backup.notes.emplace();
        BackupBookmark huge;
        huge.id = QStringLiteral("00000000-0000-4000-8000-000000000001");
        huge.urlString = QStringLiteral("https://example.com/");
        huge.title = QStringLiteral("Huge");
        huge.sourceText = QString(52428800, QLatin1Char('x'));
        backup.bookmarks.push_back(huge);
        // Caught only to check the reason for the refusal; it is thrown on so that the controller
        // sees a failing exporter.
        try {
            return BackupCodec::encode(backup);
        } catch (const BackupFailure& failure) {
            EXPECT_EQ(failure.errorCase(), BackupFailure::Case::tooLarge);
            throw;
        }
    };
    const struct {
        const char* name;
        CompanionMacController::LegacyLibraryExporter exporter;
        bool snapshotFails;
        std::optional<QString> path;
        // How often the panel is expected to open: 0 when the snapshot or the exporter fails
        // first, 1 when only the write fails.
        int panels;
    } cases[] = {
        {"the exporter throws: a backup over the size limit", tooLarge, false, target(), 0},
        {"the snapshot throws", bytes, true, target(), 0},
        {"the chosen folder is missing", bytes, false, scratch.path() + "/missing/Pellora-library.json", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The panel is shared by the cases, so earlier requests are dropped to make the count
        // below belong to this case alone.
        savePanel->requests.clear();
        savePanel->answer = c.path;
        // A null pointer also clears the failure left by the case before, which would otherwise
        // end the missing-folder case before its panel opened.
        snapshotFailure = c.snapshotFails ? std::make_exception_ptr(std::runtime_error("store")) : nullptr;
        const auto made = exporting(c.exporter);
        awaitTask(made->exportLegacyLibrary());
        EXPECT_EQ(made->noticeKey(), "legacy.exportFailed");
        EXPECT_FALSE(made->exportingLegacyLibrary());
        EXPECT_EQ(int(savePanel->requests.size()), c.panels);
        EXPECT_FALSE(FileSystem::exists(target()));
        // The failed write must not leave a newly created folder behind either.
        EXPECT_FALSE(FileSystem::exists(scratch.path() + "/missing"));
    }
}

TEST_F(CompanionMacControllerExportTest, ACancelledPanelKeepsTheNoticeAndAllowsANewExport)
{
    const auto made = exporting(bytes);
    made->setLoginItemEnabled(true);
    // Puts a notice from another feature in place: switching on works, then the failure is set and
    // switching off leaves loginFailure for the export to keep.
    loginItem->failure = std::make_exception_ptr(std::runtime_error("refused"));
    made->setLoginItemEnabled(false);
    ASSERT_EQ(made->noticeKey(), "loginFailure");

    savePanel->hold = true;
    auto first = made->exportLegacyLibrary();
    // With the panel held open the first export is under way, and its exporter has already run
    // once.
    ASSERT_TRUE(spinUntil([&] { return savePanel->isOpen(); }));
    EXPECT_TRUE(made->exportingLegacyLibrary());
    awaitTask(made->exportLegacyLibrary());  // a second call returns at once
    EXPECT_EQ(exports, 1);
    // Set before the release because the panel reads its answer only after the hold ends; an
    // absent path means the user cancelled.
    savePanel->answer = std::nullopt;
    savePanel->release();
    awaitTask(std::move(first));
    EXPECT_EQ(made->noticeKey(), "loginFailure");
    EXPECT_FALSE(made->exportingLegacyLibrary());

    savePanel->hold = false;
    savePanel->answer = target();
    // Created only now, as the cancelled export needed no folder. The success shows that
    // cancelling freed the exporting flag.
    FileSystem::createDirectories(scratch.path() + "/export", FileSystem::DirectoryPermissions::Default);
    awaitTask(made->exportLegacyLibrary());
    EXPECT_EQ(made->noticeKey(), "legacy.exported");
}

TEST_F(CompanionMacControllerExportTest, AQuitClosesTheOpenPanelAndNothingIsWritten)
{
    FileSystem::createDirectories(scratch.path() + "/export", FileSystem::DirectoryPermissions::Default);
    savePanel->hold = true;
    // A valid path is ready on purpose: were the panel to answer instead of closing, the file
    // would be written and the last check would fail.
    savePanel->answer = target();
    auto made = exporting(bytes);
    auto running = made->exportLegacyLibrary();
    ASSERT_TRUE(spinUntil([&] { return savePanel->isOpen(); }));
    // The shutdown reaches the held panel through its stop token. The wait ends with
    // CancellationError, and the panel closes without a path.
    made->beginShutdown();
    made.reset();  // the export keeps what it needs
    awaitTask(std::move(running));
    EXPECT_FALSE(savePanel->isOpen());
    EXPECT_FALSE(FileSystem::exists(target()));
}

TEST_F(CompanionMacControllerExportTest, TheAppsExporterSavesThenExportsThenEncodes)
{
    const auto container = library.controller.container();
    const auto exporter = CompanionMacController::makeLegacyLibraryExporter(repository, container, clock);
    // Inserted but not saved, so the export can contain it only if pending changes are taken in.
    library.context.insert(Bookmark::make({.id = bookmarkA,
                                           .urlString = QStringLiteral("https://example.com/kept"),
                                           .title = QStringLiteral("Not saved yet"),
                                           .createdAt = Date(700000000),
                                           .updatedAt = Date(700000000)}));

    container->setFaultInjector([](FaultPoint point, const RecordType*) {
        if (point == FaultPoint::saveBeforeCommit)
            throw std::runtime_error("disk full");
    });
    // A failed save must end the export with the error, not yield a backup that lacks the edit.
    EXPECT_THROW(exporter(CompanionSummarySnapshot()), std::runtime_error);
    container->setFaultInjector({});

    // The bookmark is still pending after the failed save, so calling the same exporter again
    // picks it up. Decoding also proves that the bytes form a readable backup.
    const LibraryBackup backup = BackupCodec::decode(exporter(CompanionSummarySnapshot()));
    ASSERT_EQ(backup.bookmarks.size(), 1);
    EXPECT_EQ(backup.bookmarks[0].title, "Not saved yet");
    // Tells a real save apart from an export that merely read the unsaved object.
    EXPECT_FALSE(library.context.hasChanges());

    // With an empty repository the exporter can still be made, but calling it ends in
    // CancellationError and not in an empty backup.
    const auto orphan = CompanionMacController::makeLegacyLibraryExporter({}, container, clock);
    EXPECT_THROW(orphan(CompanionSummarySnapshot()), CancellationError);
}

TEST_F(CompanionMacControllerExportTest, WithoutAnExporterNothingStarts)
{
    // Built with the default, empty exporter. The request still returns a task that can be
    // awaited, but it leaves the snapshot unread and sets no notice.
    const auto made = controller();
    awaitTask(made->exportLegacyLibrary());
    EXPECT_FALSE(made->exportingLegacyLibrary());
    EXPECT_EQ(made->noticeKey(), std::nullopt);
    EXPECT_EQ(snapshotReads, 0);
}

}  // namespace
}  // namespace pellora::test
