// Loads one account's local snapshot ("snapshot.json") once, for peak memory and time under
// /usr/bin/time -v, and writes a large one to load.
//   pellora-snapshot-load-benchmark write FILE BOOKMARKS [SUMMARY]
//       a snapshot of BOOKMARKS jobs, heads and results, one job in ten open with an article of
//       8,000 characters, summaries of SUMMARY characters (1,200, the most a result holds, by
//       default): about 2.9 KB per bookmark
//   pellora-snapshot-load-benchmark load FILE [--document]
//       the store's load, record by record; with --document, through a tree of the whole document
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"
#include "platform/foundation/Uuid.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace pellora;

namespace {

using Snapshot = CompanionLocalStore::Snapshot;

const QUuid mac = *Uuid::parse(u"2C2C2C2C-0000-4000-8000-00000000002C");
const Date createdAt(731290020);

Snapshot largeSnapshot(int bookmarks, int summaryCharacters)
{
    Snapshot snapshot;
    for (int i = 0; i < bookmarks; ++i) {
        const QUuid bookmark = Uuid::random();
        const QUuid request = Uuid::random();
        const QString fingerprint = QString(64, QChar(u'a' + i % 26));
        const bool open = i % 10 == 0;
        CompanionJob job = CompanionJob::make(
            request,
            CompanionInput::make(bookmark, fingerprint, QStringLiteral("An article of the benchmark, number %1").arg(i),
                                 QString(8000, u'x'), QStringLiteral("standardArticle"), QStringLiteral("en")),
            createdAt.addingSeconds(i));
        if (!open) {
            job.state = CompanionJobState::completed;
            job.input.reset();
        }
        snapshot.cache.jobs.push_back(std::move(job));
        snapshot.cache.heads.push_back(CompanionHead::make(bookmark, request, 3, request, false));
        snapshot.cache.results.push_back(CompanionResult::make(
            request, fingerprint, QString(summaryCharacters, u's'), QStringLiteral("model-1"),
            QStringLiteral("prompt-1"), createdAt.addingSeconds(i + 60), CompanionResultKind::summary,
            CompanionResultCategory{Uuid::random(), QStringLiteral("News")},
            std::vector<CompanionResultTag>{{QStringLiteral("AI"), {QStringLiteral("ML"), QStringLiteral("LLM")}},
                                            {QStringLiteral("Tools"), {}}}));
    }
    snapshot.cache.statuses = std::vector{CompanionStatus::make(mac, createdAt, QStringLiteral("ready"))};
    return snapshot;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: pellora-snapshot-load-benchmark write FILE BOOKMARKS [SUMMARY] | load FILE [--document]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "write") == 0 && (argc == 4 || argc == 5)) {
        const int summary = argc == 5 ? std::clamp(std::atoi(argv[4]), 1, int(CompanionResult::maximumTextLength))
                                      : int(CompanionResult::maximumTextLength);
        CompanionLocalStore::writeSnapshot(largeSnapshot(std::max(1, std::atoi(argv[3])), summary), path);
        return 0;
    }
    if (std::strcmp(argv[1], "load") != 0 || argc > 4)
        return usage();
    const bool document = argc == 4 && std::strcmp(argv[3], "--document") == 0;
    QElapsedTimer timer;
    timer.start();
    Snapshot snapshot;
    if (document)
        snapshot = CompanionStoreFile::decodeVersionOne<Snapshot>(*CompanionStoreFile::read(path));
    else
        snapshot = *CompanionLocalStore::readSnapshot(path);
    std::printf("%s: %zu jobs, %zu heads, %zu results in %lld ms\n", document ? "document" : "record by record",
                snapshot.cache.jobs.size(), snapshot.cache.heads.size(), snapshot.cache.results.size(),
                static_cast<long long>(timer.elapsed()));
    return 0;
}
