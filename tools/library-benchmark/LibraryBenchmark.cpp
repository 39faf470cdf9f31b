// Times the bookmark repository over a library of 10,000 bookmarks with tags and notes: the full
// listing and a search (text in titles, tags and notes, plus a tag filter); then duplicate
// consolidation over 10,000 bookmarks, 200 tags and 1,000 notes, without duplicates and with 100
// duplicate pairs; a share saved into an inbox of 1,000 waiting files, and an import of 100 inbox
// entries into 10,000 bookmarks, then 100 more one entry per event-loop turn as the app imports
// (only these with --inbox-only; only the consolidations with --consolidation-only). With
// --search-only, the listing and the searches alone. With --store DIR, the store in DIR, filled
// only when it holds no bookmarks: a second run on the same DIR times the reads in a process that
// wrote nothing.
// Then one bookmark saved twice and looked up by id (this writes to the store).
// Each listing and search also prints a digest of the titles it returned, in order, and each
// consolidation and import a digest of the library it left, so that two builds can be checked for
// the same results. The consolidations and the import run from the event loop beside a stall
// probe, which reports the longest time the loop did not turn. Not a test; prints the figures.
#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraKit/StoreSync/SyncedDuplicateConsolidator.h"
#include "PelloraShareCore/Inbox/InboxBookmarkDraftSaver.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "platform/foundation/MainThreadStallProbe.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

using namespace pellora;

constexpr int kBookmarks = 10000;
constexpr int kTags = 200;

void fill(ModelContext& context)
{
    QList<std::shared_ptr<Tag>> tags;
    for (int i = 0; i < kTags; ++i) {
        auto tag = Tag::make(Uuid::random(), QStringLiteral("topic %1").arg(i), {QStringLiteral("alias%1").arg(i)});
        context.insert(tag);
        tags.append(tag);
    }
    for (int i = 0; i < kBookmarks; ++i) {
        auto bookmark = Bookmark::make({
            .urlString = QStringLiteral("https://site%1.example.com/articles/%2").arg(i % 300).arg(i),
            .title = QStringLiteral("Article number %1 about things").arg(i),
            .tldr = QStringLiteral("A short summary of article %1.").arg(i),
            .category = QStringLiteral("開発"),
            .createdAt = Date(700000000.0 + i),
            .tags = QList<std::shared_ptr<Tag>>{tags[i % kTags], tags[(i * 7) % kTags], tags[(i * 13) % kTags]},
        });
        context.insert(bookmark);
        if (i % 3 == 0)
            BookmarkNote::make(Uuid::random(), bookmark, QStringLiteral("A quoted passage %1 worth keeping").arg(i),
                               QStringLiteral("my comment %1").arg(i), bookmark->urlString(), Date(700000000.0 + i));
    }
    context.save();
}

constexpr int kConsolidationNotes = 1000;

// Every tenth bookmark has a note; the first `pairs` even bookmarks get a twin with the same link
// (tracking parameter added), created later and already processed.
void fillForConsolidation(ModelContext& context, int pairs)
{
    QList<std::shared_ptr<Tag>> tags;
    for (int i = 0; i < kTags; ++i) {
        auto tag = Tag::make(Uuid::random(), QStringLiteral("topic %1").arg(i), {QStringLiteral("alias%1").arg(i)});
        context.insert(tag);
        tags.append(tag);
    }
    QString previousLink;
    for (int i = 0; i < kBookmarks; ++i) {
        const bool twin = i % 2 == 1 && i < 2 * pairs;
        const QString link = twin ? previousLink + QStringLiteral("?utm_source=feed")
                                  : QStringLiteral("https://site%1.example.com/articles/%2").arg(i % 300).arg(i);
        previousLink = link;
        auto bookmark = Bookmark::make({
            .urlString = link,
            .title = QStringLiteral("Article number %1 about things").arg(i),
            .tldr = QStringLiteral("A short summary of article %1.").arg(i),
            .processingStatus = twin ? ProcessingStatus::ready : ProcessingStatus::pending,
            .createdAt = Date(700000000.0 + i),
            .tags = QList<std::shared_ptr<Tag>>{tags[i % kTags], tags[(i * 7) % kTags]},
        });
        context.insert(bookmark);
        if (i % (kBookmarks / kConsolidationNotes) == 0)
            BookmarkNote::make(Uuid::random(), bookmark, QStringLiteral("A quoted passage %1").arg(i), std::nullopt,
                               bookmark->urlString(), Date(700000000.0 + i));
    }
    context.save();
}

// The first 12 hex digits of the SHA-256 of the titles, in order (titles are unique here, ids
// random).
QString digest(const QList<std::shared_ptr<Bookmark>>& bookmarks)
{
    Sha256 hash;
    for (const auto& bookmark : bookmarks) {
        hash.addData(bookmark->title().toUtf8());
        hash.addData("\n");
    }
    return hash.resultHex().left(12);
}

// The first 12 hex digits of the SHA-256 of the library in listing order: each bookmark's title,
// link, read state, processing state and tag names, and the notes of each bookmark (quotes, in
// order).
QString libraryDigest(BookmarkRepository& repository, ModelContext& context)
{
    QHash<const Bookmark*, QStringList> quotes;
    for (const auto& note : context.fetch<BookmarkNote>())
        if (const auto owner = note->bookmark())
            quotes[owner.get()].append(note->quoteText());
    Sha256 hash;
    for (const auto& bookmark : repository.fetchBookmarks()) {
        QStringList tags;
        for (const auto& tag : bookmark->tags().value_or(QList<std::shared_ptr<Tag>>()))
            tags.append(tag->name());
        tags.sort();
        const QStringList fields{bookmark->title(),
                                 bookmark->urlString(),
                                 bookmark->isRead() ? QStringLiteral("read") : QStringLiteral("unread"),
                                 bookmark->processingStatusRaw(),
                                 tags.join(u','),
                                 quotes.value(bookmark.get()).join(u'|')};
        hash.addData(fields.join(u'\t').toUtf8());
        hash.addData("\n");
    }
    return hash.resultHex().left(12);
}

// Runs `body` from the event loop with a stall probe ticking every millisecond; the longest stall
// in milliseconds.
template <class Body>
double withStallProbe(Body&& body)
{
    MainThreadStallProbe probe(SystemMonotonicClock::suspending(), std::chrono::milliseconds(1));
    QEventLoop loop;
    probe.start();
    QTimer::singleShot(0, &loop, [&] {
        body();
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
    });
    loop.exec();
    return double(probe.longestStall().count()) / 1e6;
}

// Wall time, and the time this thread ran: on a shared machine the second one tells two builds
// apart where the first one mostly measures the other processes.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template <class Body>
Timing timed(Body&& body)
{
    const double cpu = threadCpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    body();
    return {timer.nsecsElapsed() / 1e6, threadCpuMilliseconds() - cpu};
}

template <class Body>
double milliseconds(Body&& body)
{
    QElapsedTimer timer;
    timer.start();
    body();
    return timer.nsecsElapsed() / 1e6;
}

BookmarkDraft shareDraft(const QString& url, int n)
{
    BookmarkDraft draft;
    draft.id = Uuid::random();
    draft.urlString = url;
    draft.title = QStringLiteral("Shared article %1").arg(n);
    draft.createdAt = Date(800000000.0 + n);
    draft.sourceText = QStringLiteral("Some shared text of article %1. ").repeated(20);
    return draft;
}

void benchmarkInbox()
{
    {
        QTemporaryDir directory;
        const auto inbox = std::make_shared<SharedBookmarkInbox>(directory.path(), SystemClock::instance());
        for (int i = 0; i < 1000; ++i)
            inbox->enqueue(shareDraft(QStringLiteral("https://waiting.example.com/%1").arg(i), i));
        InboxBookmarkDraftSaver saver(inbox, nullptr, nullptr, std::nullopt, SystemClock::instance());
        const double fresh
            = milliseconds([&] { saver.save(shareDraft(QStringLiteral("https://new.example.com/a"), 1000)); });
        std::printf("inbox save of a new link with 1000 waiting files: %.1f ms\n", fresh);
        const double folded
            = milliseconds([&] { saver.save(shareDraft(QStringLiteral("https://waiting.example.com/999/"), 1001)); });
        std::printf("inbox save folding into the newest of 1001 waiting files: %.1f ms\n", folded);
    }
    QTemporaryDir storeDirectory;
    PersistenceController::Environment environment;
    environment.defaultStoreDirectory = [&storeDirectory] { return storeDirectory.path(); };
    {
        PersistenceController filling(false, false, environment);
        ModelContext fillContext(filling.container());
        fillForConsolidation(fillContext, 0);
    }
    PersistenceController library(false, false, environment);
    ModelContext context(library.container());
    const auto repository = std::make_shared<SqliteBookmarkRepository>(context, SystemClock::instance());
    QTemporaryDir inboxDirectory;
    const auto inbox = std::make_shared<SharedBookmarkInbox>(inboxDirectory.path(), SystemClock::instance());
    // Half new links, half links the library holds (returned to unread).
    for (int i = 0; i < 100; ++i) {
        inbox->enqueue(shareDraft(i % 2 ? QStringLiteral("https://site%1.example.com/articles/%2").arg(i % 300).arg(i)
                                        : QStringLiteral("https://new.example.com/%1").arg(i),
                                  i));
    }
    const SharedBookmarkInboxImporter importer(inbox, repository, std::nullopt, SystemClock::instance());
    int imported = 0;
    Timing elapsed;
    const double stall = withStallProbe([&] { elapsed = timed([&] { imported = importer.importPending(); }); });
    std::printf("import %d inbox entries into %d bookmarks: %.1f ms, cpu %.1f ms (%.1f ms per entry), longest "
                "main-thread stall %.1f ms [%s]\n",
                imported, kBookmarks, elapsed.wall, elapsed.cpu, elapsed.wall / std::max(imported, 1), stall,
                qPrintable(libraryDigest(*repository, context)));

    // The same import as the app runs it: one entry per turn of the event loop.
    for (int i = 0; i < 100; ++i)
        inbox->enqueue(shareDraft(QStringLiteral("https://sliced.example.com/%1").arg(i), i));
    int removed = 0;
    QElapsedTimer sliced;
    MainThreadStallProbe probe(SystemMonotonicClock::suspending(), std::chrono::milliseconds(1));
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        if (!importer.importNext(removed)) {
            turn.stop();
            loop.quit();
        }
    });
    probe.start();
    sliced.start();
    turn.start();
    loop.exec();
    probe.tick();
    std::printf("import %d more entries one per event-loop turn: %.1f ms, longest main-thread stall %.1f ms\n", removed,
                sliced.nsecsElapsed() / 1e6, double(probe.longestStall().count()) / 1e6);
}

void benchmarkConsolidation()
{
    for (const int pairs : {0, 100}) {
        QTemporaryDir storeDirectory;
        PersistenceController::Environment separate;
        separate.defaultStoreDirectory = [&storeDirectory] { return storeDirectory.path(); };
        {
            PersistenceController filling(false, false, separate);
            ModelContext fillContext(filling.container());
            fillForConsolidation(fillContext, pairs);
        }
        PersistenceController library(false, false, separate);
        ModelContext libraryContext(library.container());
        SqliteBookmarkRepository libraryRepository(libraryContext, SystemClock::instance());
        SyncedDuplicateConsolidator consolidator(libraryRepository, libraryContext);
        SyncedDuplicateConsolidateResult result;
        Timing elapsed;
        double stall = withStallProbe([&] { elapsed = timed([&] { result = consolidator.consolidate(); }); });
        std::printf("consolidate %d bookmarks, %d tags, %d notes, %d duplicate pairs: %.1f ms, cpu %.1f ms (%lld "
                    "deleted), longest main-thread stall %.1f ms [%s]\n",
                    kBookmarks, kTags, kConsolidationNotes, pairs, elapsed.wall, elapsed.cpu,
                    static_cast<long long>(result.deletedBookmarkCount), stall,
                    qPrintable(libraryDigest(libraryRepository, libraryContext)));
        Timing again;
        stall = withStallProbe([&] { again = timed([&] { result = consolidator.consolidate(); }); });
        std::printf("consolidate again, nothing left to merge: %.1f ms, cpu %.1f ms, longest main-thread stall %.1f "
                    "ms\n",
                    again.wall, again.cpu, stall);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--inbox-only"))) {
        benchmarkInbox();
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--consolidation-only"))) {
        benchmarkConsolidation();
        return 0;
    }
    QTemporaryDir directory;
    PersistenceController::Environment environment;
    const qsizetype storeOption = app.arguments().indexOf(QStringLiteral("--store"));
    const QString storeDirectory
        = storeOption > 0 ? app.arguments().value(storeOption + 1, directory.path()) : directory.path();
    environment.defaultStoreDirectory = [storeDirectory] { return storeDirectory; };
    {
        PersistenceController controller(false, false, environment);
        ModelContext context(controller.container());
        if (context.fetch<Bookmark>().isEmpty()) {
            const double filled = milliseconds([&] { fill(context); });
            std::printf("insert and save %d bookmarks with tags and notes: %.1f ms\n", kBookmarks, filled);
        }
    }

    PersistenceController controller(false, false, environment);
    ModelContext context(controller.container());
    SqliteBookmarkRepository repository(context, SystemClock::instance());
    QList<std::shared_ptr<Bookmark>> listing;
    const Timing cold = timed([&] { listing = repository.fetchBookmarks(); });
    std::printf("fetchBookmarks (allBookmarks), fresh context: %.1f ms, cpu %.1f ms [%s]\n", cold.wall, cold.cpu,
                qPrintable(digest(listing)));
    const Timing warm = timed([&] { listing = repository.fetchBookmarks(); });
    std::printf("fetchBookmarks (allBookmarks), warm: %.1f ms, cpu %.1f ms (%lld bookmarks) [%s]\n", warm.wall,
                warm.cpu, static_cast<long long>(listing.size()), qPrintable(digest(listing)));

    BookmarkQuery textQuery;
    textQuery.text = QStringLiteral("passage 999");
    textQuery.includeNotes = true;
    QList<std::shared_ptr<Bookmark>> hits;
    for (int run = 0; run < 2; ++run) {
        const Timing elapsed = timed([&] { hits = repository.searchBookmarks(textQuery); });
        std::printf("search text with notes (%s): %.1f ms, cpu %.1f ms (%lld hits) [%s]\n",
                    run == 0 ? "first" : "again", elapsed.wall, elapsed.cpu, static_cast<long long>(hits.size()),
                    qPrintable(digest(hits)));
    }
    BookmarkQuery tagQuery;
    tagQuery.text = QStringLiteral("article");
    tagQuery.tags = {QStringLiteral("alias12")};
    const Timing tagged = timed([&] { hits = repository.searchBookmarks(tagQuery); });
    std::printf("search text and tag filter: %.1f ms, cpu %.1f ms (%lld hits) [%s]\n", tagged.wall, tagged.cpu,
                static_cast<long long>(hits.size()), qPrintable(digest(hits)));

    // Each kind of match once more: host, tag name, alias, category text, built-in category,
    // note comment, read state.
    const QList<std::pair<const char*, BookmarkQuery>> more{
        {"host", {.text = QStringLiteral("SITE12.example")}},
        {"tag name", {.text = QStringLiteral("Topic 19")}},
        {"alias", {.text = QStringLiteral("alias7")}},
        {"category text", {.text = QStringLiteral("開発")}},
        {"comment", {.text = QStringLiteral("comment 42"), .includeNotes = true}},
        {"built-in category", {.category = BookmarkCategory::other}},
        {"two tags, unread", {.tags = {QStringLiteral("topic 3"), QStringLiteral("ALIAS21")}, .unreadOnly = true}},
    };
    for (const auto& [name, query] : more) {
        const Timing elapsed = timed([&, &query = query] { hits = repository.searchBookmarks(query); });
        std::printf("search %s: %.1f ms, cpu %.1f ms (%lld hits) [%s]\n", name, elapsed.wall, elapsed.cpu,
                    static_cast<long long>(hits.size()), qPrintable(digest(hits)));
    }
    // One bookmark saved twice, then looked up by id. The first save of a repository also records
    // the activity of the whole library (nothing to add after the first run on a store), the second
    // only that bookmark's; a save makes the next read of the listing read the store again.
    const std::shared_ptr<Bookmark> one = listing.at(listing.size() / 2);
    for (int run = 0; run < 2; ++run) {
        const Timing saved = timed([&] { repository.save(one); });
        std::printf("save one bookmark (%s): %.1f ms, cpu %.1f ms\n", run == 0 ? "first" : "again", saved.wall,
                    saved.cpu);
    }
    std::shared_ptr<Bookmark> found;
    const Timing lookup = timed([&] { found = repository.bookmark(one->id()); });
    std::printf("bookmark(id) after a save: %.1f ms, cpu %.1f ms [%s]\n", lookup.wall, lookup.cpu,
                qPrintable(digest({found})));
    if (app.arguments().contains(QStringLiteral("--search-only")))
        return 0;

    benchmarkConsolidation();
    benchmarkInbox();
    return 0;
}
