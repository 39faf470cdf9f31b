/*
 * Checks a store that keeps handoff entries for one account in source-handoffs.json under that
 * account's scope directory. Opening the store creates or reads the file, and changes are written
 * back at once, so the tests compare the entries in memory with the file or with a newly opened
 * store. Several tests block writes to the file first: a call that then succeeds has not written.
 * The last test covers the static purge, which works across the directories of other accounts.
 */
#include "PelloraKit/CompanionStores/CompanionSourceHandoffStore.h"
#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pellora::test {
namespace {

using Kind = CompanionStoreFailure::Case;

// Everything beyond the four parameters is fixed, so two calls with equal arguments give equal
// entries and tests can build expected values afresh. The fractional bookmark date also has to
// survive the trip through the file.
CompanionSourceHandoffEntry entryFor(const QUuid& id, const QUuid& bookmark, const QString& fingerprint = fingerprintA,
                                     Date createdAt = createdA)
{
    return {.id = id,
            .input = CompanionInput::make(bookmark, fingerprint, QStringLiteral("Title"), QStringLiteral("Text"),
                                          QStringLiteral("standardArticle"), std::nullopt),
            .urlIdentity = QStringLiteral("https://example.com/a"),
            .bookmarkCreatedAt = Date(731000000.25),
            .profile = QStringLiteral("standardArticle"),
            .automaticSince = Date(731000001),
            .createdAt = createdAt,
            .expectedRequestID = std::nullopt};
}

const QUuid entryA = uuid("E0000000-0000-4000-8000-00000000000A");
const QUuid entryB = uuid("E0000000-0000-4000-8000-00000000000B");

struct SourceHandoffStoreTest : ::testing::Test {
    ScratchDirectory scratch;
    QString base = scratch.file(QStringLiteral("CompanionV2"));
    QString directory = CompanionScopeDirectory::path(base, QStringLiteral("abc"));
    QString file = directory + QStringLiteral("/source-handoffs.json");
    // Builds a new store over the same path on each call, so what it returns has come from disk
    // and not from another store's memory.
    CompanionSourceHandoffStore open() { return CompanionSourceHandoffStore(base, QStringLiteral("abc")); }
};

TEST_F(SourceHandoffStoreTest, NewStoreWritesAnEmptyFileOwnerOnly)
{
    EXPECT_EQ(storeFailure([&] { CompanionSourceHandoffStore(base, QString()); }), Kind::invalidAccountScope);
    EXPECT_FALSE(FileSystem::exists(base));
    // The returned store is discarded at once; constructing it is what creates the directory and
    // file.
    open();
    EXPECT_EQ(permissionsOf(directory), 0700);
    EXPECT_EQ(contents(file), R"({"entries":[],"version":1})");
    EXPECT_TRUE(open().entries().empty());
}

TEST_F(SourceHandoffStoreTest, UnreadableFilesAreRefused)
{
    // The first case has a wrong version and also an object where the entries array belongs, and
    // the version is what gets reported. A missing version is corrupt, not unsupported.
    const struct {
        QByteArray text;
        Kind failure;
    } cases[] = {
        {R"({"version":2,"entries":{}})", Kind::unsupportedVersion},
        {R"({"version":1})", Kind::corruptStorage},
        {R"({"entries":[]})", Kind::corruptStorage},
        {"{", Kind::corruptStorage},
    };
    // No store has been opened yet in this test, so the directory has to be made before the files
    // can be written.
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    for (const auto& c : cases) {
        FileSystem::writeAtomically(file, c.text);
        EXPECT_EQ(storeFailure([&] { open(); }), c.failure) << c.text.constData();
        // A refused file must stay byte for byte as it was, not be replaced with an empty store.
        EXPECT_EQ(contents(file), c.text);
    }
    // Over the size limit: refused as corrupt without being read, and left in place.
    ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), FileSystem::storeFileSizeLimit + 1), 0);
    EXPECT_EQ(storeFailure([&] { open(); }), Kind::corruptStorage);
    EXPECT_EQ(QFileInfo(file).size(), FileSystem::storeFileSizeLimit + 1);
}

TEST_F(SourceHandoffStoreTest, UpsertKeepsOneEntryPerBookmark)
{
    CompanionSourceHandoffStore store = open();
    CompanionSourceHandoffEntry first = entryFor(entryA, bookmarkA);
    first.expectedRequestID = requestA;
    EXPECT_EQ(store.upsert(first), first);
    store.upsert(entryFor(entryB, bookmarkB));

    // Same bookmark and fingerprint: the stored entry stands and nothing is written.
    const QByteArray before = contents(file);
    // This entry differs from the first in its identifier and has no expected request, so getting
    // first back proves that the stored entry was returned and not the argument.
    CompanionSourceHandoffEntry again = entryFor(uuid("E0000000-0000-4000-8000-00000000000C"), bookmarkA);
    EXPECT_EQ(store.upsert(again), first);
    EXPECT_EQ(contents(file), before);

    // entryB already identifies bookmark B's entry, so using it for bookmark A is a collision. The
    // comparison below also shows that the refused call changed nothing.
    EXPECT_EQ(storeFailure([&] { store.upsert(entryFor(entryB, bookmarkA, fingerprintB)); }), Kind::commandIDCollision);
    const CompanionSourceHandoffEntry newer
        = entryFor(uuid("E0000000-0000-4000-8000-00000000000D"), bookmarkA, fingerprintB);
    store.upsert(newer);
    // A new fingerprint replaces the bookmark's entry, and the replacement goes to the end: A was
    // first and now follows B.
    EXPECT_EQ(store.entries(), (std::vector{entryFor(entryB, bookmarkB), newer}));
    EXPECT_EQ(open().entries(), store.entries());
}

TEST_F(SourceHandoffStoreTest, EntriesExpireAfterSevenDays)
{
    CompanionSourceHandoffStore store = open();
    store.upsert(entryFor(entryA, bookmarkA, fingerprintA, createdA));
    store.upsert(entryFor(entryB, bookmarkB, fingerprintA, createdA.addingSeconds(1)));
    // While the block is in place a write fails, so the next call would throw if it tried to save.
    blockWrites(file);
    EXPECT_EQ(store.liveEntries(createdA.addingSeconds(604799)).size(), 2u);  // nothing expired: no write
    // Lifts the block, because dropping an expired entry has to write.
    FileSystem::remove(file);
    // Seven days are 7 × 86400 = 604800 seconds, and an entry of exactly that age is gone. The
    // second entry is one second younger, at 604799, and stays.
    EXPECT_EQ(store.liveEntries(createdA.addingSeconds(604800)),
              (std::vector{entryFor(entryB, bookmarkB, fingerprintA, createdA.addingSeconds(1))}));
}

TEST_F(SourceHandoffStoreTest, RemovalsWriteOnlyWhenSomethingGoes)
{
    CompanionSourceHandoffStore store = open();
    store.upsert(entryFor(entryA, bookmarkA));
    store.upsert(entryFor(entryB, bookmarkB));
    blockWrites(file);
    // Neither the identifier nor the bookmark below is stored, so both calls must return without
    // writing.
    store.removeEntry(uuid("E0000000-0000-4000-8000-0000000000FF"));
    store.removeBookmark(bookmarkC);
    EXPECT_EQ(storeFailure([&] { store.removeEntry(entryA); }), Kind::persistenceUnavailable);
    // The failed save must leave memory unchanged as well: entryA is still listed, and the removal
    // can be repeated once writes work again.
    EXPECT_EQ(store.entries().size(), 2u);
    FileSystem::remove(file);
    store.removeEntry(entryA);
    store.removeBookmark(bookmarkB);
    EXPECT_TRUE(store.entries().empty());
    blockWrites(file);
    // The store is already empty, so this must not write; an exception here would fail the test.
    store.removeAll();
}

TEST_F(SourceHandoffStoreTest, PurgeRemovesOnlyOtherAccountsHandoffFiles)
{
    // The base directory does not exist yet, and a purge must accept that.
    EXPECT_NO_THROW(CompanionSourceHandoffStore::purgeOtherAccounts(base, QStringLiteral("abc")));
    open();
    CompanionSourceHandoffStore(base, QStringLiteral("other"));
    const QString other = CompanionScopeDirectory::path(base, QStringLiteral("other"));
    FileSystem::writeAtomically(other + QStringLiteral("/aliases.json"), "{}");
    // A real directory whose handoff file is itself a symbolic link: the purge removes the link
    // and leaves its target alone.
    const QString linked = base + QStringLiteral("/linked");
    const QString viaLink = base + QStringLiteral("/via-link");
    QDir().mkpath(linked);
    FileSystem::writeAtomically(linked + QStringLiteral("/target.json"), "{}");
    ::symlink(QFile::encodeName(linked + QStringLiteral("/target.json")).constData(),
              QFile::encodeName(linked + QStringLiteral("/source-handoffs.json")).constData());
    // Here the account directory is the link. The purge must not follow it, or it would delete
    // files outside the base.
    const QString outside = scratch.file(QStringLiteral("outside"));
    QDir().mkpath(outside);
    FileSystem::writeAtomically(outside + QStringLiteral("/source-handoffs.json"), "{}");
    ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(viaLink).constData());

    CompanionSourceHandoffStore::purgeOtherAccounts(base, QStringLiteral("abc"));
    EXPECT_TRUE(FileSystem::exists(file));
    EXPECT_FALSE(FileSystem::exists(other + QStringLiteral("/source-handoffs.json")));
    EXPECT_TRUE(FileSystem::exists(other + QStringLiteral("/aliases.json")));
    EXPECT_FALSE(FileSystem::exists(linked + QStringLiteral("/source-handoffs.json")));
    EXPECT_TRUE(FileSystem::exists(linked + QStringLiteral("/target.json")));
    EXPECT_TRUE(FileSystem::exists(outside + QStringLiteral("/source-handoffs.json")));  // reached only through a link

    // A directory now stands where the other account's file would be. It cannot be removed as a
    // file, and the purge must report that instead of passing over it.
    QDir().mkpath(other + QStringLiteral("/source-handoffs.json"));
    EXPECT_EQ(storeFailure([&] { CompanionSourceHandoffStore::purgeOtherAccounts(base, QStringLiteral("abc")); }),
              Kind::persistenceUnavailable);
}

}  // namespace
}  // namespace pellora::test
