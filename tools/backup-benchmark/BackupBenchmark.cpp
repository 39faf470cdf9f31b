// Times the library backup over 20,000 bookmarks, 2,000 tags and 20,000 notes (about 40 MB of
// backup file): export and encode from a store file, then decode and restore into an empty one.
// Prints each phase's time and the process's peak resident memory during it. Not a test.
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryServices/BackupCodec.h"
#include "PelloraKit/LibraryServices/BackupService.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/ModelContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using namespace pellora;

// These counts set the scale of the run. Changing one changes every phase's time, so figures are
// comparable only between runs with the same counts.
constexpr int kBookmarks = 20000;
constexpr int kTags = 2000;
constexpr int kNotesPerBookmark = 1;

// The peak resident memory since the last reset (VmHWM), in MB.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Where /proc is absent the figure is 0, so the report still prints its time.
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The line looks like "VmHWM:   204800 kB". Dropping the six-character label and trimming
    // leaves the number first, and dividing the kB by 1024 gives 200.0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Starts a new peak at the current resident size, so each phase reports its own.
void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 here resets the peak to the current resident size. If the file can't be
    // opened the old peak stays, and later phases then show the highest value so far.
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Call it right after a phase ends. The peak is reset only after it has been printed, so whatever
// runs between two reports, such as opening the target store, counts towards the later phase's
// memory even when its timer starts afterwards.
void report(const char* phase, const QElapsedTimer& timer)
{
    std::printf("%-8s %7.0f ms   peak RSS %7.1f MB\n", phase, double(timer.nsecsElapsed()) / 1e6, peakMegabytes());
    resetPeak();
}

// Both stores are opened with the same schema, so what is exported from one fits the other.
std::shared_ptr<ModelContainer> openStore(const QString& path)
{
    return ModelContainer::open(PersistenceController::schema(), ModelConfiguration::file(path));
}

void fill(ModelContext& context)
{
    // 63 characters repeated 24 times make 1,512 per bookmark, about 30 MB over 20,000 bookmarks
    // and so the bulk of the backup file.
    const QString body = QStringLiteral("Paragraph of captured article text with the usual words in it. ").repeated(24);
    QList<std::shared_ptr<Tag>> tags;
    for (int i = 0; i < kTags; ++i) {
        auto tag = Tag::make(Uuid::random(), QStringLiteral("topic %1").arg(i), {QStringLiteral("alias%1").arg(i)});
        context.insert(tag);
        tags.append(tag);
    }
    for (int i = 0; i < kBookmarks; ++i) {
        // The multipliers spread the tags: bookmark 1 gets topics 1, 7 and 13. The modulo keeps
        // each index inside the tag list, whatever the two counts are.
        auto bookmark = Bookmark::make({
            .urlString = QStringLiteral("https://site%1.example.com/articles/%2").arg(i % 300).arg(i),
            .title = QStringLiteral("Article number %1 about things").arg(i),
            .sourceText = body,
            .tldr = QStringLiteral("A short summary of article %1.").arg(i),
            .createdAt = Date(700000000.0 + i),
            .updatedAt = Date(700000000.0 + i),
            .tags = QList<std::shared_ptr<Tag>>{tags[i % kTags], tags[(i * 7) % kTags], tags[(i * 13) % kTags]},
        });
        context.insert(bookmark);
        // The returned note is dropped. It is tied to the store only through the bookmark passed
        // in, which is already in the context.
        for (int n = 0; n < kNotesPerBookmark; ++n)
            BookmarkNote::make(Uuid::random(), bookmark,
                               QStringLiteral("A quoted passage %1 worth keeping, long enough to be a real quote from "
                                              "the page, with a sentence or two of context.")
                                   .arg(i),
                               QStringLiteral("my comment %1").arg(i), bookmark->urlString(), Date(700000000.0 + i),
                               std::nullopt, QStringLiteral("text before the quote"),
                               QStringLiteral("text after the quote"));
    }
    // Everything is written by this one save, so the fill time covers building the objects as well
    // as storing them.
    context.save();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the stores, so it is destroyed after them and the files are removed only
    // once this function has let go of both.
    QTemporaryDir directory;
    if (!directory.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    const SystemClock clock;
    QElapsedTimer timer;

    const auto source = openStore(directory.filePath(QStringLiteral("source.store")));
    {
        // The inner scope ends the context before the export begins.
        ModelContext context(source);
        timer.start();
        fill(context);
        report("fill", timer);
    }

    // Only the encoded bytes outlive the next block. The exported backup is freed there, so
    // decoding doesn't run with a second copy of the library in memory.
    QByteArray bytes;
    {
        BackupService service(source, clock);
        timer.start();
        const LibraryBackup backup = service.exportLibrary(CompanionSummarySnapshot());
        report("export", timer);
        // Restarted so that encoding is timed apart from the export.
        timer.start();
        bytes = BackupCodec::encode(backup);
        report("encode", timer);
    }
    std::printf("backup file: %.1f MB\n", double(bytes.size()) / 1048576.0);

    const auto target = openStore(directory.filePath(QStringLiteral("target.store")));
    {
        timer.start();
        const LibraryBackup decoded = BackupCodec::decode(bytes);
        report("decode", timer);
        BackupService service(target, clock);
        timer.start();
        const BackupRestoreResult result = service.restoreLibrary(decoded);
        report("restore", timer);
        std::printf("restored %d, skipped %d\n", result.insertedBookmarks, result.skippedBookmarks);
    }
    return 0;
}
