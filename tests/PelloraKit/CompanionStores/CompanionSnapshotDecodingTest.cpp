/*
 * Holds the streaming snapshot decoder to the behaviour of the tree decoder used for store files.
 * Both are run on the same bytes, and their outcomes, a snapshot or a failure kind, are turned
 * into text and compared. One test uses a table of hand-written files with the expected failure
 * for each; the other uses the fuzz corpus and all prefixes of a full file. A change to what
 * either decoder accepts has to be matched in the other.
 */
#include "PelloraKit/CompanionStores/CompanionSnapshotDecoding.h"
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"
#include "platform/foundation/Json.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

#include <QDirIterator>
#include <gtest/gtest.h>
#include <variant>

namespace pellora::test {
namespace {

using Kind = CompanionStoreFailure::Case;
using Snapshot = CompanionLocalStore::Snapshot;
using Outcome = std::variant<Snapshot, Kind>;

// Turns a thrown CompanionStoreFailure into a value, so that failing alike counts as agreement.
// Exceptions of other types pass through and fail the test.
template <class Decode>
Outcome outcomeOf(Decode decode)
{
    try {
        return decode();
    } catch (const CompanionStoreFailure& failure) {
        return failure.errorCase();
    }
}

Outcome streamed(const QByteArray& bytes)
{
    return outcomeOf([&] { return CompanionSnapshotDecoding::decode(bytes); });
}

// The reference side of the comparison: the expected outcome in both tests comes from here.
Outcome tree(const QByteArray& bytes)
{
    return outcomeOf([&] { return CompanionStoreFile::decodeVersionOne<Snapshot>(bytes); });
}

// Sorted keys make equal snapshots give equal text, and a mismatch then prints both sides in full.
// The prefixes keep a failure from ever matching a snapshot.
std::string describe(const Outcome& outcome)
{
    if (const Kind* kind = std::get_if<Kind>(&outcome))
        return "failure " + std::to_string(int(*kind));
    return "snapshot " + Json::write(std::get<Snapshot>(outcome).toJson(), {.sortedKeys = true}).toStdString();
}

// A snapshot with something in every member, statuses included.
Snapshot fullSnapshot()
{
    Snapshot snapshot;
    CompanionJob job = jobFor(bookmarkA, requestA);
    snapshot.cache.jobs = {job, jobFor(bookmarkB, requestB, fingerprintB, CompanionJobState::completed)};
    snapshot.cache.heads = {headFor(bookmarkA, requestA, requestA), headFor(bookmarkB, requestB)};
    snapshot.cache.results = {resultFor(requestA), resultFor(requestB, fingerprintB, QStringLiteral("Other"))};
    snapshot.cache.control = controlSelecting();
    snapshot.cache.token = QByteArray("token");
    // One date has a fractional part, so a decoder that rounded to whole seconds would show up as
    // a difference.
    snapshot.cache.statuses = std::vector{CompanionStatus::make(macA, Date(731290021.5), QStringLiteral("ready")),
                                          CompanionStatus::make(macB, Date(731290022), QStringLiteral("busy"))};
    snapshot.outbox = {{requestB, CompanionCommand::submit(job, requestC)},
                       {requestC, CompanionCommand::cancel(bookmarkA, requestA)}};
    snapshot.prefersRegular = std::map<QUuid, bool>{{bookmarkA, true}};
    return snapshot;
}

QByteArray fileOf(const Snapshot& snapshot)
{
    return Json::write(snapshot.toJson(), {.sortedKeys = true});
}

// Every seed of every fuzz corpus, whatever it was written for; for the store files' corpus also
// without the byte that picks the decoder.
std::vector<QByteArray> corpusInputs()
{
    std::vector<QByteArray> inputs;
    QDirIterator files(QStringLiteral(PELLORA_TEST_SOURCE_DIR "/tests/fuzz/corpus"), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QByteArray bytes = FileSystem::readFile(path);
        inputs.push_back(bytes);
        if (path.contains(QStringLiteral("/CompanionStoreFiles/")) && !bytes.isEmpty())
            inputs.push_back(bytes.mid(1));
    }
    return inputs;
}

TEST(CompanionSnapshotDecodingTest, CasesWhereOnlyPartOfTheFileCounts)
{
    const QByteArray full = fileOf(fullSnapshot());
    const QByteArray cache = R"("cache":{"deletions":[],"heads":[],"jobs":[],"results":[]})";
    // The empty object is valid JSON but not a valid job, so this cache parses and then fails to
    // decode. Cases place it before a good cache or before the version to see whether that failure
    // still counts.
    const QByteArray badJob = R"("cache":{"deletions":[],"heads":[],"jobs":[{}],"results":[]})";
    // The identifier and the cancel wrapper are well formed; the empty payload inside is what
    // fails to decode.
    const QByteArray entry = R"({"id":"0A0A0A0A-0000-4000-8000-00000000000A","command":{"cancel":{"_0":{}}}})";
    // Two rules run through the table. For a repeated key the last value counts, so "outbox":[{}]
    // followed by "outbox":[] loads, while the reverse order is corrupt; statuses inside the cache
    // follow the same rule. An unsupported version outranks a bad job even when the version comes
    // later in the file, so a decoder reading front to back cannot report the bad job until it
    // knows the version.
    const struct {
        const char* name;
        QByteArray text;
        std::optional<Kind> failure;  // none: it loads
    } cases[] = {
        {"everything", full, std::nullopt},
        {"pretty, version first", Json::write(fullSnapshot().toJson(), {.pretty = true}), std::nullopt},
        {"the last outbox counts", R"({"version":1,"outbox":[{}],"outbox":[],)" + cache + "}", std::nullopt},
        {"a bad last outbox", R"({"version":1,"outbox":[],"outbox":[{}],)" + cache + "}", Kind::corruptStorage},
        {"a bad outbox replaced by a number", R"({"version":1,"outbox":[{}],"outbox":1,)" + cache + "}",
         Kind::corruptStorage},
        {"the last cache counts", R"({"version":1,"outbox":[],)" + badJob + "," + cache + "}", std::nullopt},
        {"statuses of an earlier cache", R"({"version":1,"outbox":[],"cache":{"statuses":[{}]},)" + cache + "}",
         std::nullopt},
        {"null statuses after bad ones",
         R"({"version":1,"outbox":[],"cache":{"deletions":[],"heads":[],"jobs":[],"results":[],)"
         R"("statuses":[{}],"statuses":null}})",
         std::nullopt},
        {"a bad job before version 2", R"({)" + badJob + R"(,"outbox":[],"version":2})", Kind::unsupportedVersion},
        {"a bad job without a version", R"({)" + badJob + R"(,"outbox":[]})", Kind::corruptStorage},
        {"a bad job, version 1 last", R"({)" + badJob + R"(,"outbox":[],"version":1})", Kind::corruptStorage},
        {"an outbox entry that does not decode", R"({"version":1,"outbox":[)" + entry + "]," + cache + "}",
         Kind::corruptStorage},
        {"a null job", R"({"version":1,"outbox":[],"cache":{"deletions":[],"heads":[],"jobs":[null],"results":[]}})",
         Kind::corruptStorage},
        {"jobs that are no array",
         R"({"version":1,"outbox":[],"cache":{"deletions":[],"heads":[],"jobs":{},"results":[]}})",
         Kind::corruptStorage},
        {"a null outbox", R"({"version":1,"outbox":null,)" + cache + "}", Kind::corruptStorage},
        {"a top-level array", "[" + full + "]", Kind::corruptStorage},
        {"a NUL after the file", full + QByteArray(1, '\0'), Kind::corruptStorage},
        {"cut short", full.left(full.size() - 1), Kind::corruptStorage},
    };
    for (const auto& c : cases) {
        const Outcome expected = tree(c.text);
        // The decoders are compared with each other first, then the tree decoder with the table,
        // so a mistake they share is caught as well.
        EXPECT_EQ(describe(streamed(c.text)), describe(expected)) << c.name;
        if (c.failure)
            EXPECT_EQ(describe(expected), describe(*c.failure)) << c.name;
        else
            EXPECT_TRUE(std::holds_alternative<Snapshot>(expected)) << c.name << ": " << describe(expected);
    }
    // Ties the decoded file back to the snapshot it was written from; agreement alone would not
    // notice a member that both decoders drop.
    EXPECT_EQ(describe(streamed(full)), describe(fullSnapshot()));
}

// Both decoders give the same snapshot or the same failure for every corpus seed and for every
// truncation of a full file.
TEST(CompanionSnapshotDecodingTest, AgreesWithTheTreeDecoderOnTheCorpusAndEveryTruncation)
{
    std::vector<QByteArray> inputs = corpusInputs();
    // Stops the test from passing on truncations alone when the corpus directory is missing or
    // nearly empty.
    ASSERT_GT(inputs.size(), 100u);
    const QByteArray full = fileOf(fullSnapshot());
    // Both ends are included, so the empty input and the whole file are tested too: a file of n
    // bytes adds n + 1 inputs.
    for (qsizetype size = 0; size <= full.size(); ++size)
        inputs.push_back(full.left(size));
    int loaded = 0;
    for (const QByteArray& input : inputs) {
        const Outcome expected = tree(input);
        EXPECT_EQ(describe(streamed(input)), describe(expected)) << input.left(200).constData();
        loaded += std::holds_alternative<Snapshot>(expected);
    }
    // The untruncated file accounts for one load. Shorter prefixes leave the root object unclosed
    // and cannot load, so at least one more must come from the corpus; otherwise the comparison
    // there would cover failures alone.
    EXPECT_GE(loaded, 2);
}

}  // namespace
}  // namespace pellora::test
