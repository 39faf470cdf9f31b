// Times the record layer on a library-sized record: inserting and saving 10,000 records, then
// fetching them all in a fresh context. Not a test; prints the figures.
#include "platform/records/ModelContainer.h"
#include "platform/records/ModelContext.h"
#include "platform/records/Record.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using namespace pellora;
namespace f = pellora::field;

class Entry;

class Topic : public Record {
    PELLORA_RECORD(Topic)
public:
    PELLORA_FIELD(QString, name, setName)
};

class Memo : public Record {
    PELLORA_RECORD(Memo)
public:
    PELLORA_FIELD(QString, text, setText)
};

// Shaped like the library's bookmark: 35 value fields and two relationships.
class Entry : public Record {
    // Only five fields have accessors, and run() sets four of them. The rest stay in the record
    // type built below, so each record is still saved and fetched against the full field list.
    PELLORA_RECORD(Entry)
public:
    PELLORA_FIELD(QString, urlString, setUrlString)
    PELLORA_FIELD(QString, title, setTitle)
    PELLORA_FIELD(std::optional<QString>, sourceText, setSourceText)
    PELLORA_FIELD(Date, createdAt, setCreatedAt)
    PELLORA_FIELD(std::optional<qint64>, extractionPolicyVersion, setExtractionPolicyVersion)
};

// Defined below the classes because taking the address of Entry::recordType needs Entry to be
// complete. The static is built on the first call and shared by later ones. Topic and Entry refer
// to each other, so each passes the other's function instead of calling it, which would re-enter a
// static still being initialised.
const RecordType& Topic::recordType()
{
    // The last argument names the inverse: "entries" here pairs with "topics" on Entry, which
    // names "entries" in return. A rename has to change both lists.
    static const RecordType type
        = RecordType::of<Topic>("Topic", {f::text("name"), f::toMany("entries", &Entry::recordType, "topics")});
    return type;
}

const RecordType& Memo::recordType()
{
    static const RecordType type
        = RecordType::of<Memo>("Memo", {f::text("text"), f::toOne("entry", &Entry::recordType, "memos")});
    return type;
}

const RecordType& Entry::recordType()
{
    using T = FieldType;
    // Memos cascade, so deleting an entry deletes them too; topics name no rule and can belong to
    // other entries as well.
    static const RecordType type
        = RecordType::of<Entry>("Entry",
                                {
                                    f::uuid("id"),
                                    f::text("urlString"),
                                    f::text("title"),
                                    f::optional(T::text, "companionInputFingerprint"),
                                    f::optional(T::boolean, "companionAutomaticEligible"),
                                    f::optional(T::jsonText, "savedCompanionResultRaw"),
                                    f::optional(T::text, "savedCompanionFingerprint"),
                                    f::optional(T::text, "savedCompanionURLIdentity"),
                                    f::optional(T::boolean, "savedCompanionPrefersRegular"),
                                    f::optional(T::text, "sourceText"),
                                    f::optional(T::text, "tldr"),
                                    f::optional(T::text, "category"),
                                    f::optional(T::uuid, "categoryID"),
                                    f::optional(T::text, "categoryAssignmentSourceRaw"),
                                    f::optional(T::date, "categoryAssignmentUpdatedAt"),
                                    f::optional(T::uuid, "categoryAssignmentOriginBookmarkID"),
                                    f::optional(T::text, "faviconURL"),
                                    f::optional(T::text, "imageURL"),
                                    f::boolean("isRead"),
                                    f::optional(T::date, "readAt"),
                                    f::text("processingStatusRaw", "pending"),
                                    f::optional(T::text, "failureReason"),
                                    f::optional(T::jsonText, "processingFailureRaw"),
                                    f::optional(T::int64, "extractionPolicyVersion"),
                                    f::optional(T::text, "processingProfileRaw"),
                                    f::optional(T::text, "inputOriginRaw"),
                                    f::optional(T::text, "captureDispositionRaw"),
                                    f::optional(T::text, "captureTextSizeRaw"),
                                    f::optional(T::text, "captureBlockCountRaw"),
                                    f::optional(T::int64, "captureFeatureFlagsRaw"),
                                    f::optional(T::date, "arrivedAt"),
                                    f::date("createdAt"),
                                    f::optional(T::text, "createdTimeZoneIdentifier"),
                                    f::date("updatedAt"),
                                    f::toMany("topics", &Topic::recordType, "entries"),
                                    f::toMany("memos", &Memo::recordType, "entry", DeleteRule::cascade),
                                    f::optional(T::textList, "noteMergedBookmarkIDs"),
                                });
    return type;
}

void run(const char* label, const ModelConfiguration& configuration, int count)
{
    // Topic and Memo are registered because Entry's relationships refer to them, although no
    // record of either is inserted.
    const Schema schema({&Entry::recordType(), &Topic::recordType(), &Memo::recordType()});
    auto container = ModelContainer::open(schema, configuration);
    // Built before the timer starts. At 10,000 records the articles come to 20 million characters.
    const QString article = QString(2000, QLatin1Char('a'));

    QElapsedTimer timer;
    timer.start();
    {
        // The inner block destroys this context before the timer is read, so its teardown counts
        // as saving and its objects are not kept alive through the fetch.
        ModelContext context(container);
        for (int i = 0; i < count; ++i) {
            auto entry = std::make_shared<Entry>();
            entry->setUrlString(QStringLiteral("https://example.com/articles/%1").arg(i));
            entry->setTitle(QStringLiteral("Article %1").arg(i));
            entry->setSourceText(article);
            entry->setExtractionPolicyVersion(3);
            context.insert(entry);
        }
        // One save covers all the inserts, so the figure is for a bulk write and not for a save
        // per record.
        context.save();
    }
    // restart() returns the elapsed time and starts again from zero, so creating the second
    // context belongs to the fetch figure. The container stays open, so reopening the store is not
    // measured.
    const qint64 saveMs = timer.restart();
    ModelContext fresh(container);
    const auto all = fresh.fetch<Entry>();
    const qint64 fetchMs = timer.elapsed();
    // Prints both the requested count and the number fetched, so records lost on the way would
    // show as a difference.
    std::printf("%-8s insert+save %d records: %lld ms; fetch all in a fresh context (%lld records): %lld ms\n", label,
                count, static_cast<long long>(saveMs), static_cast<long long>(all.size()),
                static_cast<long long>(fetchMs));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number gives 0, and the run then saves and fetches an empty store.
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    // Lives until main returns, after run() has let go of its container, and then removes the
    // store file.
    QTemporaryDir directory;
    run("file", ModelConfiguration::file(directory.filePath(QStringLiteral("benchmark.store"))), count);
    run("memory", ModelConfiguration::memory(), count);
    return 0;
}
