/*
 * Checks the store that keeps the companion cache, the outbox of commands and the per-bookmark
 * choices in memory and in one JSON file. A change is written first and taken into memory only if
 * the write succeeds, except while writes are held: then pages and sweeps change memory alone, and
 * the outermost release writes them. The tests reopen the store to compare file with memory, and
 * block the file's path to prove that a call writes nothing or that a failed write changes
 * nothing. Where a shortcut such as a held write is tested, a second store under another scope
 * does the same work plainly and serves as the reference.
 */
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "platform/foundation/Json.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/StoreSnapshot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriteFaultLoop.h"

#include <QDir>
#include <QThreadPool>
#include <future>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Kind = CompanionStoreFailure::Case;

// Keys are written in sorted order, which makes the bytes predictable. The choices have no member
// here, while statuses are present as an empty list; for both, absent and empty are different
// states in the file.
const QByteArray emptyFile
    = R"({"cache":{"deletions":[],"heads":[],"jobs":[],"results":[],"statuses":[]},"outbox":[],"version":1})";

// Each call of open reads the file anew, so comparing open() with a live store compares what was
// written with what is in memory.
struct LocalStoreTest : ::testing::Test {
    ScratchDirectory scratch;
    QString base = scratch.file(QStringLiteral("CompanionV2/Registry"));
    QString directory = CompanionScopeDirectory::path(base, QStringLiteral("abc"));
    QString file = directory + QStringLiteral("/snapshot.json");

    CompanionLocalStore open() { return CompanionLocalStore(base, QStringLiteral("abc")); }

    // Plants bytes without going through a store, so a test can offer content the store would
    // never write itself.
    void writeFile(const QByteArray& bytes)
    {
        FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::writeAtomically(file, bytes);
    }
    std::optional<Kind> openFailure()
    {
        return storeFailure([&] { open(); });
    }
};

TEST(CompanionScopeDirectoryTest, DigestOfTheScopeNamesTheDirectory)
{
    // The path is fixed literally because a change in how it is derived would make the store look
    // in another directory and not find the existing file.
    EXPECT_EQ(CompanionScopeDirectory::path(QStringLiteral("/base"), QStringLiteral("abc")),
              QStringLiteral("/base/A69FA448-6C0A-8129-59BD-C27F4D0FC75C"));
    const QString space = CompanionScopeDirectory::path(QStringLiteral("/base"), QStringLiteral(" "));
    // One space and two spaces lead to different directories, so the scope is used as given,
    // without trimming.
    EXPECT_NE(space, CompanionScopeDirectory::path(QStringLiteral("/base"), QString() + QStringLiteral("  ")));
    EXPECT_NE(space, CompanionScopeDirectory::path(QStringLiteral("/base"), QStringLiteral("ABC")));
    EXPECT_EQ(storeFailure([] { CompanionScopeDirectory::path(QStringLiteral("/base"), QString()); }),
              Kind::invalidAccountScope);
}

TEST_F(LocalStoreTest, EmptyScopeCreatesNothing)
{
    // The scope is checked before any directory is made, so a refused store leaves no trace on
    // disk.
    EXPECT_EQ(storeFailure([&] { CompanionLocalStore(base, QString()); }), Kind::invalidAccountScope);
    EXPECT_FALSE(FileSystem::exists(base));
}

TEST_F(LocalStoreTest, NewStoreWritesTheEmptySnapshotInAnOwnerOnlyDirectory)
{
    const CompanionLocalStore store = open();
    EXPECT_EQ(permissionsOf(directory), 0700);
    EXPECT_EQ(contents(file), emptyFile);
    EXPECT_EQ(store.cache(), CompanionCachedPage::empty());
    EXPECT_TRUE(store.outbox().empty());
    EXPECT_TRUE(store.prefersRegular().empty());

    // A second store loads the file and writes nothing.
    blockWrites(directory + QStringLiteral("/other"));
    // This has the members of an empty snapshot but other spacing and another key order than the
    // store writes. If opening rewrote the file, these bytes would not survive.
    const QByteArray pretty = "{ \"version\" : 1, \"outbox\" : [], \"cache\" : {\"jobs\":[],\"heads\":[],"
                              "\"results\":[],\"deletions\":[],\"statuses\":[]} }";
    FileSystem::writeAtomically(file, pretty);
    EXPECT_EQ(open().cache(), CompanionCachedPage::empty());
    EXPECT_EQ(contents(file), pretty);
}

TEST_F(LocalStoreTest, ExistingDirectoryIsTightenedToOwnerOnly)
{
    // The directory exists with wider permissions before the store opens, so creating it with the
    // right mode is not enough: opening has to set the mode as well.
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::Default);
    ::chmod(QFile::encodeName(directory).constData(), 0755);
    open();
    EXPECT_EQ(permissionsOf(directory), 0700);
}

TEST_F(LocalStoreTest, UnreadableFilesAreRefusedAndLeftInPlace)
{
    // Statuses are left out on purpose. They are optional, so this part is readable and a refusal
    // comes from whatever else the row contains.
    const QByteArray cache = R"("cache":{"deletions":[],"heads":[],"jobs":[],"results":[]})";
    // The version is judged first: version 2 is reported as unsupported even when the outbox is a
    // text instead of a list. It has to be a number, so "1" in quotes is corrupt. Choices are
    // stored as a flat list of bookmark and value in turn, so three elements leave one without its
    // partner. A deletion names exactly one record, and a command object can't be empty.
    const struct {
        QByteArray text;
        Kind failure;
    } cases[] = {
        {"not json", Kind::corruptStorage},
        {"[1]", Kind::corruptStorage},
        {R"({"outbox":[],)" + cache + "}", Kind::corruptStorage},
        {R"({"version":"1","outbox":[],)" + cache + "}", Kind::corruptStorage},
        {R"({"version":2,"outbox":"anything"})", Kind::unsupportedVersion},
        {R"({"version":2,"outbox":[],)" + cache + "}", Kind::unsupportedVersion},
        {R"({"version":1,)" + cache + "}", Kind::corruptStorage},
        {R"({"version":1,"outbox":[],"cache":{"heads":[],"jobs":[],"results":[]}})", Kind::corruptStorage},
        {R"({"version":1,"outbox":[],"cache":{"deletions":[{"job":{}}],"heads":[],"jobs":[],"results":[]}})",
         Kind::corruptStorage},
        {R"({"version":1,"outbox":[],"cache":{"deletions":[{"job":{"_0":"0A0A0A0A-0000-4000-8000-00000000000A"},)"
         R"("head":{"_0":"0A0A0A0A-0000-4000-8000-00000000000A"}}],"heads":[],"jobs":[],"results":[]}})",
         Kind::corruptStorage},
        {R"({"version":1,"outbox":[],)" + cache
             + R"(,"prefersRegular":["0A0A0A0A-0000-4000-8000-00000000000A",true,"x"]})",
         Kind::corruptStorage},
        {R"({"version":1,"outbox":[],)" + cache + R"(,"prefersRegular":["not a uuid",true]})", Kind::corruptStorage},
        {R"({"version":1,"outbox":[{"id":"0A0A0A0A-0000-4000-8000-00000000000A","command":{}}],)" + cache + "}",
         Kind::corruptStorage},
    };
    for (const auto& c : cases) {
        writeFile(c.text);
        EXPECT_EQ(openFailure(), c.failure) << c.text.constData();
        // Opening must not put an empty snapshot in place of a file it can't read, since that
        // would destroy the queued commands in it.
        EXPECT_EQ(contents(file), c.text);
    }
}

TEST_F(LocalStoreTest, LenientMembersLoadAndAreWrittenBackInTheCurrentForm)
{
    // Unknown members, a lower-case UUID and absent statuses are all accepted on reading. The
    // empty list of choices is present here, unlike in the file a new store writes.
    writeFile(R"({"version":1,"outbox":[],"later":{"x":1},"prefersRegular":[],)"
              R"("cache":{"deletions":[{"control":{}},{"head":{"_0":"0a0a0a0a-0000-4000-8000-00000000000a"}}],)"
              R"("heads":[],"jobs":[],"results":[],"extra":true}})");
    CompanionLocalStore store = open();
    const CompanionCachedPage cache = store.cache();
    EXPECT_FALSE(cache.statuses.has_value());
    EXPECT_EQ(cache.deletions,
              (std::vector{CompanionRecordDeletion::control(), CompanionRecordDeletion::head(bookmarkA)}));
    // Loading alone doesn't rewrite the file, so the current form appears only with this save.
    store.save();
    // The unknown members are gone and the UUID is in upper case, while the empty choices stay and
    // the statuses stay absent.
    EXPECT_EQ(contents(file),
              R"({"cache":{"deletions":[{"control":{}},{"head":{"_0":"0A0A0A0A-0000-4000-8000-00000000000A"}}],)"
              R"("heads":[],"jobs":[],"results":[]},"outbox":[],"prefersRegular":[],"version":1})");

    writeFile(R"({"version":1,"outbox":[],"prefersRegular":["0A0A0A0A-0000-4000-8000-00000000000A",true],)"
              R"("cache":{"deletions":[],"heads":[],"jobs":[],"results":[]}})");
    EXPECT_EQ(open().prefersRegular(), (std::map<QUuid, bool>{{bookmarkA, true}}));
}

TEST_F(LocalStoreTest, EverythingRoundTripsThroughTheFile)
{
    CompanionLocalStore store = open();
    CompanionJob job = jobFor(bookmarkA, requestA);
    // Times with many decimal places show whether a double survives the way through text. A
    // rounded date would make the reloaded job unequal to this one.
    job.createdAt = Date(731290020.123456789);
    job.expiresAt = Date(731894820.987654321);
    CompanionCachedPage page;
    page.jobs = {job};
    page.heads = {headFor(bookmarkA, requestA, requestA)};
    page.results = {resultFor(requestA, fingerprintA, QStringLiteral("a/b"))};
    page.control = controlSelecting();
    // The length is given because the token begins with a zero byte, at which the constructor
    // would otherwise stop and leave an empty array. The eight bytes become the Base64 text
    // checked below.
    page.token = QByteArray("\x00\xff token", 8);
    page.statuses = std::vector{CompanionStatus::make(macA, Date(731290021.5), QStringLiteral("ready"))};
    store.applyPage(page);
    store.setPrefersRegular(false, bookmarkA);
    store.enqueue(requestB, CompanionCommand::submit(job, requestC));
    store.enqueue(requestC, CompanionCommand::DisconnectMac{macA, 4});
    store.enqueue(bookmarkC, CompanionCommand::SetLanguage{QStringLiteral("ja"), 2});
    store.enqueue(bookmarkB, CompanionCommand::SetAutomatic{true, 3});

    const QByteArray text = contents(file);
    // A slash inside a text is written with a backslash before it. JSON readers take both forms as
    // the same text, but the bytes of the file depend on it.
    EXPECT_TRUE(text.contains(R"("text":"a\/b")"));
    EXPECT_TRUE(text.contains(R"("token":"AP8gdG9rZW4=")"));
    EXPECT_TRUE(text.contains(R"("prefersRegular":["0A0A0A0A-0000-4000-8000-00000000000A",false])"));

    CompanionLocalStore reloaded = open();
    EXPECT_EQ(reloaded.cache(), store.cache());
    EXPECT_EQ(reloaded.outbox(), store.outbox());
    EXPECT_EQ(reloaded.prefersRegular(), store.prefersRegular());

    // Dates read back exactly, so the same command queued again after a reload writes nothing.
    blockWrites(file);
    // The id is known and the command equal, so the call succeeds without a write although the
    // file is blocked.
    reloaded.enqueue(requestB, CompanionCommand::submit(job, requestC));
    // The same id with a different command, here without the second request, is refused as a
    // collision. That refusal comes before the write, or the blocked file would be reported
    // instead.
    EXPECT_EQ(storeFailure([&] { reloaded.enqueue(requestB, CompanionCommand::submit(job)); }),
              Kind::commandIDCollision);
    EXPECT_EQ(reloaded.outbox().size(), 4u);
}

TEST_F(LocalStoreTest, CancelReplacesTheQueuedSubmitAndCancelsTheCachedJob)
{
    CompanionLocalStore store = open();
    // Both jobs start open in the cache, so B shows whether the cancellation of A reaches too far.
    store.applyPage(pageOf({jobFor(bookmarkA, requestA), jobFor(bookmarkB, requestB)}));
    const QUuid submitA = uuid("9A000000-0000-4000-8000-000000000001");
    const QUuid otherA = uuid("9A000000-0000-4000-8000-000000000002");
    const QUuid cancelA = uuid("9A000000-0000-4000-8000-000000000003");
    store.enqueue(submitA, CompanionCommand::submit(jobFor(bookmarkA, requestA)));
    store.enqueue(otherA, CompanionCommand::submit(jobFor(bookmarkA, requestC)));
    // The cancel removes the queued submit of requestA, which need not be sent any more, and goes
    // to the end of the outbox. The submit of requestC stays although it is for the same bookmark,
    // because the request decides.
    store.enqueue(cancelA, CompanionCommand::cancel(bookmarkA, requestA));

    const auto outbox = store.outbox();
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox[0].id, otherA);
    EXPECT_EQ(outbox[1], (CompanionOutboxEntry{cancelA, CompanionCommand::cancel(bookmarkA, requestA)}));
    const auto jobs = store.cache().jobs;
    // The cached job changes together with the outbox, without waiting for a page to confirm it.
    EXPECT_EQ(jobs[0].state, CompanionJobState::cancelled);
    EXPECT_FALSE(jobs[0].input.has_value());
    EXPECT_EQ(jobs[1], jobFor(bookmarkB, requestB));

    // A later fetch of the job in an earlier state does not undo the cancellation.
    store.applyPage(pageOf({jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::running)}));
    // A page takes out the record it replaces and appends the new one, so the job of requestA now
    // stands behind that of requestB. Reading the first job here would check the wrong one.
    EXPECT_EQ(store.cache().jobs.back().state, CompanionJobState::cancelled);
    EXPECT_FALSE(store.cache().jobs.back().input.has_value());
    EXPECT_EQ(open().cache(), store.cache());
}

TEST_F(LocalStoreTest, RemovingOutboxEntriesKeepsTheOrderAndWritesOnlyOnAMatch)
{
    CompanionLocalStore store = open();
    const QUuid ids[] = {uuid("9B000000-0000-4000-8000-000000000001"), uuid("9B000000-0000-4000-8000-000000000002"),
                         uuid("9B000000-0000-4000-8000-000000000003")};
    // Three equal commands under different ids remain three entries: only the id decides what is
    // the same entry.
    for (const QUuid& id : ids)
        store.enqueue(id, CompanionCommand::SelectMac{macA, 1});
    store.removeOutboxEntries(ids[1]);
    ASSERT_EQ(store.outbox().size(), 2u);
    EXPECT_EQ(store.outbox()[0].id, ids[0]);
    EXPECT_EQ(store.outbox()[1].id, ids[2]);
    // With the file blocked, the second removal of the same id passes because it finds nothing and
    // doesn't write. A removal that matches has to write, fails, and leaves both entries in
    // memory.
    blockWrites(file);
    store.removeOutboxEntries(ids[1]);
    EXPECT_EQ(storeFailure([&] { store.removeOutboxEntries(ids[0]); }), Kind::persistenceUnavailable);
    EXPECT_EQ(store.outbox().size(), 2u);
}

TEST_F(LocalStoreTest, ApplyingAPageReplacesDeletesAndKeepsWhatItDoesNotName)
{
    CompanionLocalStore store = open();
    CompanionCachedPage first;
    first.jobs = {jobFor(bookmarkA, requestA), jobFor(bookmarkB, requestB), jobFor(bookmarkC, requestC)};
    first.heads = {headFor(bookmarkA, requestA), headFor(bookmarkB, requestB)};
    first.results = {resultFor(requestA), resultFor(requestB)};
    first.control = controlSelecting();
    first.token = QByteArray("t1");
    store.applyPage(first);
    // A new store has statuses that are present and empty, so they may be dereferenced here. They
    // would be absent after loading a file without that member.
    EXPECT_FALSE(store.cache().statuses->size());

    CompanionCachedPage second;
    const CompanionJob running = jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::running);
    // The job of requestB comes twice in one page with different fingerprints, and the later one
    // wins.
    second.jobs = {running, jobFor(bookmarkB, requestB, fingerprintB), jobFor(bookmarkB, requestB, fingerprintA)};
    second.heads = {headFor(bookmarkA, requestA, requestA)};
    // The deletion of a result that isn't in the cache, that of requestC, is passed over without
    // an error.
    second.deletions = {CompanionRecordDeletion::job(requestC), CompanionRecordDeletion::head(bookmarkB),
                        CompanionRecordDeletion::result(requestC), CompanionRecordDeletion::result(requestB)};
    second.statuses = std::vector{CompanionStatus::make(macA, Date(1), QStringLiteral("ready")),
                                  CompanionStatus::make(macB, Date(1), QStringLiteral("ready"))};
    store.applyPage(second);
    CompanionCachedPage cache = store.cache();
    EXPECT_EQ(cache.jobs, (std::vector{running, jobFor(bookmarkB, requestB, fingerprintA)}));
    EXPECT_EQ(cache.heads, (std::vector{headFor(bookmarkA, requestA, requestA)}));
    // The result of requestA is named neither as a record nor as a deletion and therefore stays.
    EXPECT_EQ(cache.results, (std::vector{resultFor(requestA)}));
    EXPECT_EQ(cache.control, controlSelecting());
    // The token is the exception to keeping what a page doesn't name: it is taken over even when
    // absent, so t1 is gone. The control, also absent from the page, stays.
    EXPECT_FALSE(cache.token.has_value());
    // Deletions are instructions for this one call and aren't collected in the cache.
    EXPECT_TRUE(cache.deletions.empty());

    CompanionCachedPage third;
    // The new status of macA takes the place of its old one and moves behind that of macB, in the
    // same way as for jobs.
    third.statuses = std::vector{CompanionStatus::make(macA, Date(2), QStringLiteral("running"))};
    third.deletions = {CompanionRecordDeletion::control()};
    third.token = QByteArray("t3");
    store.applyPage(third);
    cache = store.cache();
    EXPECT_EQ(*cache.statuses,
              (std::vector{CompanionStatus::make(macB, Date(1), QStringLiteral("ready")),
                           CompanionStatus::make(macA, Date(2), QStringLiteral("running"))}));
    EXPECT_FALSE(cache.control.has_value());
    EXPECT_EQ(cache.token, QByteArray("t3"));

    // A control record and its deletion in one page end with no control.
    CompanionCachedPage both;
    // The deletion wins because it is applied after the records of the same page.
    both.control = controlSelecting();
    both.deletions = {CompanionRecordDeletion::control()};
    store.applyPage(both);
    EXPECT_FALSE(store.cache().control.has_value());
    EXPECT_EQ(open().cache(), store.cache());
}

TEST_F(LocalStoreTest, PageWithoutStatusesLeavesAbsentStatusesAbsent)
{
    writeFile(R"({"version":1,"outbox":[],"cache":{"deletions":[],"heads":[],"jobs":[],"results":[]}})");
    CompanionLocalStore store = open();
    CompanionCachedPage page;
    // Statuses that are present but empty bring nothing new, so they don't turn the store's absent
    // list into an empty one, either in memory or in the file.
    page.statuses.emplace();
    store.applyPage(page);
    EXPECT_FALSE(store.cache().statuses.has_value());
    EXPECT_FALSE(contents(file).contains("statuses"));
}

TEST_F(LocalStoreTest, ExpiringJobsAtTheirDeadline)
{
    CompanionLocalStore store = open();
    const CompanionJob queued = jobFor(bookmarkA, requestA);
    const CompanionJob failed = jobFor(bookmarkB, requestB, fingerprintA, CompanionJobState::failed);
    const CompanionJob completed = jobFor(bookmarkC, requestC, fingerprintA, CompanionJobState::completed);
    CompanionJob later = jobFor(bookmarkC, uuid("1E1E1E1E-0000-4000-8000-00000000001E"));
    // One second more than the other job, so a sweep at the deadline of the first has to leave
    // this one untouched.
    later.expiresAt = queued.expiresAt.addingSeconds(1);
    store.applyPage(pageOf({queued, failed, completed, later}));
    const QUuid first = uuid("9C000000-0000-4000-8000-000000000001");
    const QUuid second = uuid("9C000000-0000-4000-8000-000000000002");
    const QUuid third = uuid("9C000000-0000-4000-8000-000000000003");
    store.enqueue(first, CompanionCommand::SelectMac{macA, 1});
    store.enqueue(second, CompanionCommand::submit(queued, requestC));
    store.enqueue(third, CompanionCommand::submit(later));

    // The sweep runs exactly at the deadline, which already counts as expired. The failed job
    // expires like the queued one, while the completed job keeps its state and only loses its
    // input.
    store.expireJobs(queued.expiresAt);
    const auto jobs = store.cache().jobs;
    EXPECT_EQ(jobs[0].state, CompanionJobState::expired);
    EXPECT_EQ(jobs[1].state, CompanionJobState::expired);
    EXPECT_EQ(jobs[2].state, CompanionJobState::completed);
    EXPECT_EQ(jobs[3], later);
    // The first three jobs are those the sweep touched. The fourth was compared as a whole and
    // still has its input.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(jobs[i].input.has_value()) << i;
    const auto outbox = store.outbox();
    ASSERT_EQ(outbox.size(), 3u);
    // The submit of the expired job is turned into a cancel in place: it keeps its id and its
    // position between the other two commands. The submit of the later job stays a submit.
    EXPECT_EQ(outbox[1], (CompanionOutboxEntry{second, CompanionCommand::cancel(bookmarkA, requestA)}));
    EXPECT_EQ(outbox[2].command, CompanionCommand::submit(later));

    // The sweep writes even when nothing changes.
    blockWrites(file);
    EXPECT_EQ(storeFailure([&] { store.expireJobs(Date(0)); }), Kind::persistenceUnavailable);
}

// The pass's sweep ends where the always-writing one does, and leaves the file alone when it has
// nothing to change (a file that cannot be written does not fail it then).
TEST_F(LocalStoreTest, SweepingWhenDueWritesOnlyChanges)
{
    const CompanionJob queued = jobFor(bookmarkA, requestA);
    CompanionJob finished = jobFor(bookmarkB, requestB, fingerprintA, CompanionJobState::completed);
    // Together with the job it is copied from, this shows that a leftover input alone makes a
    // finished job due for the sweep.
    CompanionJob cleared = finished;
    cleared.input.reset();
    struct Case {
        const char* name;
        CompanionJob job;
        Date now;
        bool changes;
    };
    // Date(0) lies before the deadline, so nothing can expire in the rows that use it. The
    // finished job that still has its input has to change even then.
    const Case cases[] = {
        {"open job before its deadline", queued, Date(0), false},
        {"open job at its deadline", queued, queued.expiresAt, true},
        {"finished job with its input", finished, Date(0), true},
        {"finished job without input", cleared, Date(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both stores live below this directory, so removing it lets each row start from empty
        // files.
        QDir(base).removeRecursively();
        CompanionLocalStore store = open();
        // Another scope gives this store its own directory below the same base. It goes through
        // the same steps with the sweep that writes in any case, and so supplies the expected
        // result.
        CompanionLocalStore always(base, QStringLiteral("always"));
        for (CompanionLocalStore* each : {&store, &always}) {
            each->applyPage(pageOf({c.job}));
            each->enqueue(requestC, CompanionCommand::submit(c.job));
        }
        always.expireJobs(c.now);
        // The file is blocked only now, after the setup has been written, and only where the sweep
        // must not write.
        if (!c.changes)
            blockWrites(file);
        EXPECT_EQ(storeFailure([&] { store.expireJobsIfDue(c.now); }), std::nullopt);
        EXPECT_EQ(store.cache(), always.cache());
        EXPECT_EQ(store.outbox(), always.outbox());
        // Without changes the path is blocked and holds no file to compare.
        if (c.changes) {
            EXPECT_EQ(contents(file), contents(always.destination()));
        }
    }
}

TEST_F(LocalStoreTest, ResetKeepsOutboxAndChoices)
{
    CompanionLocalStore store = open();
    CompanionCachedPage page = pageOf({jobFor(bookmarkA, requestA)});
    page.token = QByteArray("t");
    store.applyPage(page);
    // The second choice for the same bookmark replaces the first, so the map ends with false and
    // one entry.
    store.setPrefersRegular(true, bookmarkA);
    store.setPrefersRegular(false, bookmarkA);
    store.enqueue(requestB, CompanionCommand::cancel(bookmarkA, requestA));
    // The cache loses its token and jobs, including the effect of the cancel, while the command
    // itself stays queued. The statuses become an empty list, as in a new store.
    store.resetCache();
    EXPECT_EQ(store.cache(), CompanionCachedPage::empty());
    EXPECT_EQ(store.outbox().size(), 1u);
    EXPECT_EQ(store.prefersRegular(), (std::map<QUuid, bool>{{bookmarkA, false}}));
    EXPECT_TRUE(contents(file).contains(R"("statuses":[])"));
}

TEST_F(LocalStoreTest, FailedWritesChangeNeitherMemoryNorFile)
{
    CompanionLocalStore store = open();
    store.applyPage(pageOf({jobFor(bookmarkA, requestA)}));
    const CompanionCachedPage cache = store.cache();
    blockWrites(file);
    // The time 1e12 is far past the deadline of the open job. That matters for expireJobsIfDue,
    // which would not write, and so not fail, if nothing were due.
    const std::function<void()> operations[] = {
        [&] { store.enqueue(requestB, CompanionCommand::cancel(bookmarkA, requestA)); },
        [&] { store.setPrefersRegular(true, bookmarkA); },
        [&] { store.applyPage(pageOf({jobFor(bookmarkB, requestB)})); },
        [&] { store.expireJobs(Date(1e12)); },
        [&] { store.expireJobsIfDue(Date(1e12)); },
        [&] { store.resetCache(); },
        [&] { store.save(); },
    };
    for (const auto& operation : operations)
        EXPECT_EQ(storeFailure(operation), Kind::persistenceUnavailable);
    EXPECT_EQ(store.cache(), cache);
    EXPECT_TRUE(store.outbox().empty());
    EXPECT_TRUE(store.prefersRegular().empty());
}

// Each change fails at its file write and at its rename in turn: memory and the directory (no
// temporary left behind) stay as they were, and the retry goes through.
TEST_F(LocalStoreTest, EveryChangeFailingAtAnyWriteLeavesMemoryAndFileAsTheyWere)
{
    CompanionLocalStore store = open();
    store.applyPage(pageOf({jobFor(bookmarkA, requestA)}, {headFor(bookmarkA, requestA)}));
    // Puts the files below the base and the state in memory into one list of lines, so a single
    // comparison covers both. Sorted keys keep the line for memory the same as long as the state
    // is.
    const std::function<QStringList()> observe = [&] {
        CompanionLocalStore::Snapshot memory;
        memory.outbox = store.outbox();
        memory.cache = store.cache();
        memory.prefersRegular = store.prefersRegular();
        QStringList lines = StoreSnapshot::directory(base);
        lines.append(QStringLiteral("memory = ")
                     + QString::fromUtf8(Json::write(memory.toJson(), {.sortedKeys = true})));
        return lines;
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The rows share one store, so their order counts: the removal needs the entry queued under
    // requestC by the first row, and the expiry needs the open job the page brings, as the one of
    // requestA has been cancelled by then.
    const Case cases[] = {
        {"enqueue", [&] { store.enqueue(requestC, CompanionCommand::submit(jobFor(bookmarkB, requestB))); }},
        {"cancel", [&] { store.enqueue(requestB, CompanionCommand::cancel(bookmarkA, requestA)); }},
        {"remove", [&] { store.removeOutboxEntries(requestC); }},
        {"choice", [&] { store.setPrefersRegular(true, bookmarkA); }},
        {"page", [&] { store.applyPage(pageOf({jobFor(bookmarkC, requestC)})); }},
        {"expiry", [&] { store.expireJobs(Date(1e12)); }},
        {"reset", [&] { store.resetCache(); }},
        {"save", [&] { store.save(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = observe();
        EXPECT_EQ(runWriteFaultLoop(c.change, observe), 2);  // the file's data, then its rename
        // A plain save writes the state that is already there, so before and after look alike. The
        // other changes have to leave a difference, or their row would prove nothing.
        if (std::string_view(c.name) != "save") {
            EXPECT_NE(observe(), before);
        }
    }
    EXPECT_EQ(open().outbox(), store.outbox());
    EXPECT_EQ(open().cache(), store.cache());
}

// Held writes: what a round's pages and sweeps change lands in the file once, at the outermost
// release, with the bytes unheld writes leave; changes of the outbox and choices write at once.
TEST_F(LocalStoreTest, HeldChangesAreWrittenOnceAtTheRelease)
{
    const CompanionJob queued = jobFor(bookmarkA, requestA);
    // The token comes with the first page and is gone after the reset, so the file may show only
    // the final state and no step on the way.
    CompanionCachedPage tokened = pageOf({queued}, {headFor(bookmarkA, requestA)});
    tokened.token = QByteArray("t1");
    struct Case {
        const char* name;
        std::function<void(CompanionLocalStore&)> held;
        bool changes;
    };
    const Case cases[] = {
        {"page, sweep and reset",
         [&](CompanionLocalStore& store) {
             store.applyPage(tokened);
             store.expireJobsIfDue(queued.expiresAt);
             store.resetCache();
             store.applyPage(pageOf({jobFor(bookmarkB, requestB)}));
         },
         true},
        {"a page and its undoing",
         [&](CompanionLocalStore& store) {
             store.applyPage(pageOf({jobFor(bookmarkB, requestB)}));
             // Deleting the job that the page before brought leads back to the state in the file,
             // so no write is due although the store was changed twice.
             CompanionCachedPage undo = pageOf({});
             undo.deletions = {CompanionRecordDeletion::job(requestB)};
             store.applyPage(undo);
         },
         false},
        {"an always-writing sweep with nothing to do", [&](CompanionLocalStore& store) { store.expireJobs(Date(0)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(base).removeRecursively();
        CompanionLocalStore store = open();
        CompanionLocalStore unheld(base, QStringLiteral("unheld"));
        // The same calls without a hold write as they go and give the expected cache and bytes.
        c.held(unheld);
        // These bytes are needed later, because blocking the path takes the file away.
        const QByteArray before = contents(file);
        // Holds are counted: after two of them the first release must not write, and only the
        // second one does.
        store.holdWrites();
        store.holdWrites();
        // Any write while held would fail here.
        blockWrites(file);
        EXPECT_EQ(storeFailure([&] { c.held(store); }), std::nullopt);
        EXPECT_EQ(store.cache(), unheld.cache());
        EXPECT_EQ(storeFailure([&] { store.releaseWrites(); }), std::nullopt) << "an inner release writes nothing";
        // The blocked path is cleared as a directory and the earlier file put back, so that the
        // outer release finds the state it would have found without the block.
        QDir(file).removeRecursively();
        FileSystem::writeAtomically(file, before);
        // What counts is whether the state differs from the file, not whether calls were made: a
        // page with its undoing leaves nothing unwritten.
        EXPECT_EQ(store.holdsUnwrittenChanges(), c.changes);
        // Blocking the path again proves that the outer release doesn't write when nothing has
        // changed.
        if (!c.changes)
            blockWrites(file);
        EXPECT_EQ(storeFailure([&] { store.releaseWrites(); }), std::nullopt);
        if (c.changes) {
            EXPECT_EQ(contents(file), contents(unheld.destination()));
        }
        EXPECT_FALSE(store.holdsUnwrittenChanges());
    }
}

TEST_F(LocalStoreTest, CommandsAndChoicesWriteAtOnceWithWhatIsHeld)
{
    // These calls ignore the hold, so a queued command doesn't depend on a release that may come
    // late or fail.
    const std::function<void(CompanionLocalStore&)> direct[] = {
        [&](CompanionLocalStore& store) { store.enqueue(requestC, CompanionCommand::cancel(bookmarkA, requestA)); },
        [&](CompanionLocalStore& store) { store.setPrefersRegular(true, bookmarkA); },
        [&](CompanionLocalStore& store) { store.save(); },
    };
    for (const auto& change : direct) {
        QDir(base).removeRecursively();
        CompanionLocalStore store = open();
        store.holdWrites();
        store.applyPage(pageOf({jobFor(bookmarkA, requestA)}));
        // Until the direct change comes, the page exists in memory only and the file still shows
        // the empty snapshot.
        EXPECT_EQ(contents(file), emptyFile);
        change(store);
        // The direct write contains the whole state, so the held page went along with it and
        // nothing is left for the release.
        EXPECT_FALSE(store.holdsUnwrittenChanges());
        EXPECT_EQ(open().cache(), store.cache());
        EXPECT_EQ(open().outbox(), store.outbox());
        store.releaseWrites();
    }
}

// A held write that fails keeps memory as it is and is taken along by the next write; a release
// that does not write leaves it for the next write as well.
TEST_F(LocalStoreTest, HeldChangesNotWrittenAtTheReleaseWaitForTheNextWrite)
{
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "failed write" : "release without writing");
        QDir(base).removeRecursively();
        CompanionLocalStore store = open();
        store.holdWrites();
        store.applyPage(pageOf({jobFor(bookmarkA, requestA)}));
        const CompanionCachedPage held = store.cache();
        if (failing) {
            blockWrites(file);
            EXPECT_EQ(storeFailure([&] { store.releaseWrites(); }), Kind::persistenceUnavailable);
            // The block is removed and the old content restored, so the next write can succeed and
            // both variants go on from the same file.
            QDir(file).removeRecursively();
            FileSystem::writeAtomically(file, emptyFile);
        } else {
            // Ends the hold but skips the write, and the page stays marked as unwritten.
            store.releaseWrites(false);
        }
        EXPECT_EQ(store.cache(), held);
        EXPECT_TRUE(store.holdsUnwrittenChanges());
        EXPECT_EQ(contents(file), emptyFile);
        // The hold has ended in both variants, so this page is written at once and takes the
        // earlier one along: the file then has two jobs.
        store.applyPage(pageOf({jobFor(bookmarkB, requestB)}));
        EXPECT_FALSE(store.holdsUnwrittenChanges());
        EXPECT_EQ(open().cache().jobs.size(), 2u);
    }
}

// The release written on a worker thread leaves the bytes and failures of the plain release, and
// a write the store makes before the worker has run lands after it: the file ends with the newer
// state, not with the held one.
TEST_F(LocalStoreTest, HeldChangesWrittenInTheBackgroundLandInTheOrderOfTheCalls)
{
    const CompanionCachedPage page = pageOf({jobFor(bookmarkA, requestA)});
    // Gives a store with one hold and one unwritten page over a directory that starts empty. Each
    // block needs its own, since a release ends the hold.
    const auto heldStore = [&] {
        QDir(base).removeRecursively();
        CompanionLocalStore store = open();
        store.holdWrites();
        store.applyPage(page);
        return store;
    };
    {
        SCOPED_TRACE("written");
        CompanionLocalStore store = heldStore();
        CompanionLocalStore plain(base, QStringLiteral("plain"));
        plain.holdWrites();
        plain.applyPage(page);
        plain.releaseWrites();
        // The task has to be awaited before the file is read, because the write may not have
        // happened yet when the call returns.
        awaitTask(store.releaseWritesInBackground());
        EXPECT_EQ(contents(file), contents(plain.destination()));
        EXPECT_FALSE(store.holdsUnwrittenChanges());
    }
    {
        SCOPED_TRACE("failing");
        CompanionLocalStore store = heldStore();
        blockWrites(file);
        // The failure of the worker comes out of the awaited task, as if the release had been made
        // directly. The page stays in memory and remains due for the next write.
        EXPECT_EQ(storeFailure([&] { awaitTask(store.releaseWritesInBackground()); }), Kind::persistenceUnavailable);
        EXPECT_EQ(store.cache().jobs, page.jobs);
        EXPECT_TRUE(store.holdsUnwrittenChanges());
    }
    {
        SCOPED_TRACE("overtaken");
        CompanionLocalStore store = heldStore();
        // Every worker stays busy until the command has been queued.
        std::promise<void> opened;
        // A plain future can be waited on by one holder only. The shared one is copied into each
        // blocking task, so a single set_value lets them all go.
        const std::shared_future<void> gate = opened.get_future().share();
        QThreadPool& pool = *QThreadPool::globalInstance();
        // One waiting task per thread fills the global pool, so work started on it afterwards
        // can't run until the gate opens.
        for (int worker = 0; worker < pool.maxThreadCount(); ++worker)
            pool.start([gate] { gate.wait(); });
        QCoro::Task<void> writing = store.releaseWritesInBackground();
        // The command is written at once, together with the held page, while the background write
        // is still waiting. This call must not wait for a worker, because the gate opens only
        // after it returns.
        store.enqueue(requestC, CompanionCommand::cancel(bookmarkA, requestA));
        // The gate has to open before the task is awaited, or the test would wait for workers that
        // are themselves waiting.
        opened.set_value();
        awaitTask(std::move(writing));
        // The file must have the command as well as the page. If the worker had written the state
        // it was handed at the release, the outbox read back would be empty.
        EXPECT_EQ(open().outbox(), store.outbox());
        EXPECT_EQ(open().cache(), store.cache());
        EXPECT_FALSE(store.holdsUnwrittenChanges());
    }
}

}  // namespace
}  // namespace pellora::test
