/*
 * Checks the file-backed list that records which bookmark was merged into which, one entry per
 * source and canonical bookmark. recordMerge rewrites the list and its file together, and
 * reconcile compares the entries with the bookmarks that still exist and gives cancel commands for
 * requests left open by those that are gone. The tests either drive these two calls or plant a
 * file and open it, and they reopen the store to compare file and memory.
 */
#include "PelloraKit/CompanionStores/CompanionAliasStore.h"
#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Kind = CompanionStoreFailure::Case;

// The paths are built from one another in the order of declaration, from the scratch directory
// down to the file, so the members can't be reordered. The scope is the fixed text "abc".
struct AliasStoreTest : ::testing::Test {
    ScratchDirectory scratch;
    QString base = scratch.file(QStringLiteral("CompanionV2/Registry"));
    QString directory = CompanionScopeDirectory::path(base, QStringLiteral("abc"));
    QString file = directory + QStringLiteral("/aliases.json");
    CompanionAliasStore open() { return CompanionAliasStore(base, QStringLiteral("abc")); }
    // Creates the directory itself, because a planted file has to be in place before the first
    // store opens and makes it.
    void writeFile(const QByteArray& text)
    {
        FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::writeAtomically(file, text);
    }
};

TEST_F(AliasStoreTest, OpeningCreatesTheDirectoryButNoFile)
{
    // The empty scope is refused before anything is created, as the check of the base directory
    // shows.
    EXPECT_EQ(storeFailure([&] { CompanionAliasStore(base, QString()); }), Kind::invalidAccountScope);
    EXPECT_FALSE(FileSystem::exists(base));
    CompanionAliasStore store = open();
    EXPECT_EQ(permissionsOf(directory), 0700);
    EXPECT_FALSE(FileSystem::exists(file));
    store.recordMerge(bookmarkA, {{bookmarkB, fingerprintA}}, {}, {});
    // The exact bytes are fixed: UUIDs in upper case without braces, members in this order, and
    // the optional members left out when they have no value.
    EXPECT_EQ(contents(file),
              R"({"version":1,"entries":[{"canonicalID":"0A0A0A0A-0000-4000-8000-00000000000A",)"
              R"("sourceID":"0B0B0B0B-0000-4000-8000-00000000000B","fingerprint":")"
                  + fingerprintA.toLatin1() + R"("}]})");
    EXPECT_EQ(open().entries(), store.entries());
}

TEST_F(AliasStoreTest, VersionIsCheckedAfterTheWholeFileDecoded)
{
    // The two rows with version 2 show the order: with readable entries the version is refused,
    // but with an entry that lacks its members the file counts as corrupt. In the last row an
    // explicit null is read like an absent member.
    const struct {
        QByteArray text;
        std::optional<Kind> failure;
    } cases[] = {
        {R"({"version":2,"entries":[]})", Kind::unsupportedVersion},
        {R"({"version":2,"entries":[{}]})", Kind::corruptStorage},
        {R"({"entries":[]})", Kind::corruptStorage},
        {R"({"version":1,"entries":[{"canonicalID":"0A0A0A0A-0000-4000-8000-00000000000A","sourceID":"x","fingerprint":"f"}]})",
         Kind::corruptStorage},
        {R"({"version":1,"entries":[{"canonicalID":"0A0A0A0A-0000-4000-8000-00000000000A",)"
         R"("sourceID":"0B0B0B0B-0000-4000-8000-00000000000B","fingerprint":"f","retainedResultID":null}]})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        writeFile(c.text);
        EXPECT_EQ(storeFailure([&] { open(); }), c.failure) << c.text.constData();
    }
    // The file of the last row is still in place, so this opens the entry with the null.
    EXPECT_FALSE(open().entries()[0].retainedResultID.has_value());
}

TEST_F(AliasStoreTest, MergesFlattenChainsAndKeepRetainedResults)
{
    CompanionAliasStore store = open();
    // B has a usable result; merging B into A retains it.
    const CompanionCachedPage page
        = pageOf({}, {headFor(bookmarkB, requestB, requestB), headFor(bookmarkC, requestC)}, {resultFor(requestB)});
    // A is listed among the sources of its own merge and yields no entry, which leaves just B to
    // A. A has no head in the page, so no request is noted for it at the merge.
    store.recordMerge(bookmarkA, {{bookmarkB, fingerprintA}, {bookmarkA, fingerprintA}}, page, {});
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries()[0].retainedResultID, requestB);
    EXPECT_FALSE(store.entries()[0].canonicalRequestIDAtMerge.has_value());

    // A into C: B→A becomes B→C, and A→C is added with C's current request.
    store.recordMerge(bookmarkC, {{bookmarkA, QString()}}, page, {});
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries()[0].canonicalID, bookmarkC);
    EXPECT_EQ(store.entries()[0].canonicalRequestIDAtMerge, requestC);
    EXPECT_EQ(store.entries()[0].retainedResultID, requestB);

    // B merged back: its own alias to itself is dropped; same fingerprint keeps the retained result.
    store.recordMerge(bookmarkB, {{bookmarkC, fingerprintB}}, {}, {});
    ASSERT_EQ(store.entries().size(), 1u);
    EXPECT_EQ(store.entries()[0].sourceID, bookmarkC);
    EXPECT_EQ(store.entries()[0].canonicalID, bookmarkB);

    // A failed write keeps the old list.
    const auto before = store.entries();
    blockWrites(file);
    EXPECT_EQ(storeFailure([&] {
                  store.recordMerge(bookmarkA, {{bookmarkC, fingerprintA}}, {}, {});
              }),
              Kind::persistenceUnavailable);
    // The new list becomes visible in memory only after the write has succeeded.
    EXPECT_EQ(store.entries(), before);
}

TEST_F(AliasStoreTest, ReconcileCancelsOpenRequestsOfGoneBookmarksOnce)
{
    CompanionAliasStore store = open();
    const CompanionCachedPage page = pageOf({jobFor(bookmarkB, requestB, fingerprintA, CompanionJobState::running)},
                                            {headFor(bookmarkB, requestB)});
    store.recordMerge(bookmarkA, {{bookmarkB, fingerprintA}}, page, {});
    // B still exists, so its running request is left alone although the merge is recorded.
    EXPECT_TRUE(store.reconcile({bookmarkA, bookmarkB}, page, {}).empty());
    const auto commands = store.reconcile({bookmarkA}, page, {});
    EXPECT_EQ(commands, (std::vector{CompanionCommand::cancel(bookmarkB, requestB)}));
    // The entry remembers the request it asked to cancel.
    EXPECT_EQ(store.entries()[0].redundantCancellationRequestID, requestB);
    // With the cancel command waiting in the outbox, a second pass gives no further one, even
    // though the page still shows the job as running.
    const CompanionOutboxEntry queued{requestC, commands[0]};
    EXPECT_TRUE(store.reconcile({bookmarkA}, page, {queued}).empty());
    // A completed job has nothing left to cancel, so no command comes even with an empty outbox.
    const CompanionCachedPage done = pageOf({jobFor(bookmarkB, requestB, fingerprintA, CompanionJobState::completed)},
                                            {headFor(bookmarkB, requestB)});
    EXPECT_TRUE(store.reconcile({bookmarkA}, done, {}).empty());
}

}  // namespace
}  // namespace pellora::test
