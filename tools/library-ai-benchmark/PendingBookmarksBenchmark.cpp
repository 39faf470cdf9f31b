/*
 * Fills an on-disk library in a temporary directory, then times the pending-bookmark service on
 * it. The service gets a summarizer that answers without a model and a repository wrapper that
 * adds up the time of selected calls before passing them to the SQLite repository. Bookmarks and
 * categories go through one model context, so the fill must be saved before the measurements
 * begin. Plain listing and lookup are timed first on the unwrapped repository, which keeps them
 * out of the wrapper's totals. The service then runs twice: once with work waiting, once to show
 * the cost of finding none.
 */
#include "tools/library-ai-benchmark/PendingBookmarksBenchmark.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryAI/BookmarkSummarizationService.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraKit/LibraryStore/SqliteCategoryRepository.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/SystemClock.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using namespace pellora;

// Keep this a multiple of kEligibleEvery: the pending count is printed as the quotient, 10000 / 10
// = 1000, and matches what fill inserts when the division is exact.
constexpr int kBookmarks = 10000;
constexpr int kEligibleEvery = 10;
// Shared by fill and the summarizer, so the numbers in the answered tag names stay within those of
// the stored tags, 0 to 199.
constexpr int kTags = 200;

// Answers every call at once with the first offered category and two tags.
class InstantSummarizer final : public Summarizer {
public:
    bool isAvailable() const override { return true; }
    QCoro::Task<SummaryResult> summarize(QString, QString, QStringList categories, ProcessingDiagnosticsContext,
                                         std::stop_token) override
    {
        // Counted before tags() runs, which derives the names from the count: the first answer
        // carries "topic 1" and "Topic 7".
        ++calls;
        // front() needs at least one offered category.
        co_return SummaryResult{QStringLiteral("A short summary."), categories.front(), tags(), {}};
    }
    QCoro::Task<BookmarkClassificationResult> classify(QString, QString, QStringList categories,
                                                       ProcessingDiagnosticsContext, std::stop_token) override
    {
        ++calls;
        co_return BookmarkClassificationResult{categories.front(), tags(), {}};
    }
    int calls = 0;

private:
    QStringList tags() const
    {
        // The second name has a capital, unlike the stored "topic N", so tag resolution also meets
        // names that differ from a stored one in case. At call 100 both names carry the number 100
        // (700 % 200) and differ in case alone.
        return {QStringLiteral("topic %1").arg(calls % kTags), QStringLiteral("Topic %1").arg((calls * 7) % kTags)};
    }
};

template <typename Body>
double milliseconds(Body&& body)
{
    QElapsedTimer timer;
    timer.start();
    body();
    // Nanoseconds are divided as a double, so times below a millisecond keep their fraction.
    return double(timer.nsecsElapsed()) / 1e6;
}

struct CallTotal {
    int calls = 0;
    double ms = 0;
};

// Runs the body, adds its time and one call to the total, and hands the result on. The result is
// held in a variable while the clock is read, so the body must return a value. If it throws,
// neither the time nor the call is added.
template <typename Body>
auto timed(CallTotal& total, Body&& body)
{
    QElapsedTimer timer;
    timer.start();
    auto result = body();
    total.ms += double(timer.nsecsElapsed()) / 1e6;
    ++total.calls;
    return result;
}

// The library's repository, adding up the time of the calls the service makes.
class TimedRepository final : public BookmarkRepository {
public:
    // Holds a reference and does not own the repository, which must outlive this wrapper.
    explicit TimedRepository(SqliteBookmarkRepository& base) : base_(base) {}

    using Total = CallTotal;
    // Time spent in the methods that forward without timed(), such as resolveTag and
    // applyAIReplacement, is in the service's overall time but in none of these totals.
    Total listing, lookups, saves, tagResolutions;

    QList<ActivityRecord> activityRecords() override { return base_.activityRecords(); }
    QList<std::shared_ptr<Bookmark>> fetchBookmarks() override
    {
        return timed(listing, [&] { return base_.fetchBookmarks(); });
    }
    std::shared_ptr<Bookmark> bookmark(const QUuid& id) override
    {
        return timed(lookups, [&] { return base_.bookmark(id); });
    }
    void save(const std::shared_ptr<Bookmark>& bookmark) override
    {
        timed(saves, [&] {
            // The repository's save gives nothing back, so the lambda returns a dummy 0 for
            // timed() to hold.
            base_.save(bookmark);
            return 0;
        });
    }
    void deleteBookmark(const std::shared_ptr<Bookmark>& bookmark) override { base_.deleteBookmark(bookmark); }
    std::shared_ptr<Tag> resolveTag(const QString& name) override { return base_.resolveTag(name); }
    QList<std::shared_ptr<Tag>> resolveTags(const QList<TagResolutionRequest>& requests) override
    {
        return timed(tagResolutions, [&] { return base_.resolveTags(requests); });
    }
    void applyAIReplacement(const BookmarkAIReplacement& replacement, const std::shared_ptr<Bookmark>& bookmark,
                            std::stop_token stop) override
    {
        base_.applyAIReplacement(replacement, bookmark, stop);
    }
    // Overriding one overload hides the others of that name in the base class; the using
    // declaration below brings them back.
    QList<std::shared_ptr<Bookmark>> searchBookmarks(const BookmarkQuery& query) override
    {
        return base_.searchBookmarks(query);
    }
    using BookmarkRepository::searchBookmarks;
    void rollback() override { base_.rollback(); }

private:
    SqliteBookmarkRepository& base_;
};

void print(const char* name, const TimedRepository::Total& total)
{
    // A total without calls prints an average of 0.0 instead of dividing by zero.
    std::printf("  %-16s %5d calls, %9.1f ms, %7.2f ms a call\n", name, total.calls, total.ms,
                total.calls ? total.ms / total.calls : 0.0);
}

// Every tenth bookmark waits with 400 characters of extracted text; the others are ready with a
// summary and three tags.
void fill(ModelContext& context)
{
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        context.insert(SavedCategory::makeBuiltIn(category));
    QList<std::shared_ptr<Tag>> tags;
    for (int i = 0; i < kTags; ++i) {
        auto tag = Tag::make(Uuid::random(), QStringLiteral("topic %1").arg(i), {});
        context.insert(tag);
        tags.append(tag);
    }
    // 21 characters repeated 20 times give 420.
    const QString source = QStringLiteral("Words of an article. ").repeated(20);
    for (int i = 0; i < kBookmarks; ++i) {
        // The hosts repeat after 300 bookmarks, but the path holds i, so each URL is unique. The
        // creation dates rise with i, so no two are equal.
        Bookmark::Values values{
            .urlString = QStringLiteral("https://site%1.example.com/articles/%2").arg(i % 300).arg(i),
            .title = QStringLiteral("Article number %1 about things").arg(i),
            .createdAt = Date(700000000.0 + i),
        };
        if (i % kEligibleEvery == 0) {
            values.sourceText = source;
            values.processingStatus = ProcessingStatus::pending;
            values.extractionPolicyVersion = 7;
        } else {
            values.tldr = QStringLiteral("A short summary of article %1.").arg(i);
            values.processingStatus = ProcessingStatus::ready;
            // The three picks are always different here: two can coincide only when i is a
            // multiple of 50, and those bookmarks take the branch above. For i = 11 they are tags
            // 11, 77 and 143. Check this again when changing kTags or kEligibleEvery.
            values.tags = QList<std::shared_ptr<Tag>>{tags[i % kTags], tags[(i * 7) % kTags], tags[(i * 13) % kTags]};
        }
        context.insert(Bookmark::make(values));
    }
    // One save covers the categories, tags and bookmarks together, so the printed fill time has a
    // single save in it.
    context.save();
}

}  // namespace

int runPendingBookmarksBenchmark()
{
    // Declared before the controller and the context, so the directory is removed after both are
    // gone.
    QTemporaryDir directory;
    PersistenceController::Environment environment;
    environment.defaultStoreDirectory = [&directory] { return directory.path(); };
    PersistenceController controller(false, false, environment);
    ModelContext context(controller.container());
    const double filled = milliseconds([&] { fill(context); });
    std::printf("insert and save %d bookmarks (%d pending and eligible): %.1f ms\n", kBookmarks,
                kBookmarks / kEligibleEvery, filled);

    const Clock& clock = SystemClock::instance();
    SqliteBookmarkRepository library(context, clock);
    TimedRepository repository(library);
    SqliteCategoryRepository categories(context, clock);
    const double listing = milliseconds([&] { library.fetchBookmarks(); });
    std::printf("fetchBookmarks, warm: %.1f ms\n", listing);
    // The list cannot be empty after fill. This one id is looked up ten times below, hence the
    // division by 10.
    const QUuid someID = library.fetchBookmarks().back()->id();
    const double lookup = milliseconds([&] {
        for (int i = 0; i < 10; ++i)
            library.bookmark(someID);
    });
    std::printf("bookmark(id), warm: %.1f ms a lookup\n", lookup / 10);

    // Kept here as a shared pointer so that its call count can be read after the service has run.
    auto summarizer = std::make_shared<InstantSummarizer>();
    BookmarkSummarizationService service(repository, categories, summarizer,
                                         std::make_shared<NoopProcessingDiagnosticsRecorder>(), clock);
    int written = 0;
    const double total = milliseconds([&] { written = blockingWait(service.processPendingBookmarks({})); });
    std::printf("processPendingBookmarks: %d written, %d model calls, %.1f ms in all, %.2f ms a bookmark\n", written,
                summarizer->calls, total, written ? total / written : 0.0);
    std::printf("of which, in the bookmark repository:\n");
    print("fetchBookmarks", repository.listing);
    print("bookmark(id)", repository.lookups);
    print("resolveTags", repository.tagResolutions);
    print("save", repository.saves);
    repository.listing = {};
    // Overwrites written, so the first run's figures have to be printed before this point.
    const double idle = milliseconds([&] { written = blockingWait(service.processPendingBookmarks({})); });
    std::printf("processPendingBookmarks again, nothing left to do: %.1f ms (%d written)\n", idle, written);
    return 0;
}
