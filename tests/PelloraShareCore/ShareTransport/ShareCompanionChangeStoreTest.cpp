/*
 * Exercises a file-backed store that keeps share intakes, terminals, capabilities and a queue of
 * retirements for one account scope. apply() merges a page of the feed, retire() replaces a cached
 * intake by a terminal and queues it, and completeRetirement() removes a queue entry if its
 * generation still matches. The tests read results back through snapshot(), and compare raw file
 * bytes where a refused call must leave the disk as it was. Expiry depends on a date passed in, so
 * the tests need not wait.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionChangeStore.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "tests/fixtures/PelloraShareCore/ShareTransportFixtures.h"
#include "tests/support/StoreSnapshot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriteFaultLoop.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora::test {
namespace {

using StoreCase = SharedCompanionStoreError::Case;
using Reason = ShareCompanionTerminal::Reason;
using Snapshot = ShareCompanionChangeStore::Snapshot;

template <typename Body>
std::optional<StoreCase> storeFailureOf(Body body)
{
    return thrownError<SharedCompanionStoreError>(body, &SharedCompanionStoreError::errorCase);
}

// The mask keeps the permission bits and drops the file type, so a directory's 040700 reads as
// 0700. If stat fails, the test is marked failed and the zeroed struct gives 0.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    return info.st_mode & 0777;
}

class ShareCompanionChangeStoreTest : public ::testing::Test {
protected:
    // Fills in everything but the capabilities, which a test sets on its own page. The token is
    // "t" unless given, so a test that follows the token must pass one.
    ShareCompanionChangePage pageOf(std::vector<ShareCompanionIntake> intakes,
                                    std::vector<ShareCompanionTerminal> terminals = {}, QStringList deleted = {},
                                    QByteArray token = "t")
    {
        ShareCompanionChangePage page;
        page.intakes = std::move(intakes);
        page.terminals = std::move(terminals);
        page.deletedKeys = std::move(deleted);
        page.token = token;
        return page;
    }
    // Reads past the store, so that "unchanged" means byte for byte and does not depend on how the
    // store parses its file.
    QByteArray fileBytes() const { return FileSystem::readFile(store.fileURL()); }

    // Declared before `store`, whose initializer uses its path; members are built in this order
    // and destroyed in reverse.
    ScratchDirectory scratch;
    ShareCompanionChangeStore store{scratch.path() + QStringLiteral("/Intake"), scopeA};
    const ShareCompanionIntake first = intakeOf(intakeNumber(1));
    const ShareCompanionIntake second = intakeOf(intakeNumber(2));
};

TEST_F(ShareCompanionChangeStoreTest, ANewStoreIsEmptyAndPrivate)
{
    const Snapshot empty = store.snapshot();
    EXPECT_TRUE(empty.intakes.empty() && empty.terminals.empty() && empty.capabilities.empty());
    EXPECT_EQ(empty.token, std::nullopt);
    // An absent file gives an empty queue, not an absent one; nullopt is what a file without the
    // queue key gives.
    EXPECT_EQ(empty.retirementQueue, std::vector<ShareCompanionChangeStore::Retirement>{});
    // Constructing the store and reading it have not created the file; checkpoint() is the first
    // write.
    EXPECT_FALSE(FileSystem::exists(store.fileURL()));
    store.checkpoint();
    EXPECT_EQ(fileBytes(), QByteArray(R"({"intakes":[],"terminals":[],"capabilities":[],"retirementQueue":[]})"));
    EXPECT_EQ(modeOf(store.directoryURL()), 0700u);
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
    EXPECT_EQ(modeOf(store.directoryURL() + QStringLiteral("/.lock")), 0600u);
}

TEST_F(ShareCompanionChangeStoreTest, TheDirectoryIsNamedByTheUntrimmedScope)
{
    const QString base = scratch.path() + QStringLiteral("/Intake");
    // The last path component is what the store derives from the scope: 64 lower-case hex digits,
    // whatever characters the scope holds.
    const QString name = ShareCompanionChangeStore(base, QStringLiteral("a")).directoryURL().section(u'/', -1);
    EXPECT_EQ(name.size(), 64);
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f'); }));
    EXPECT_NE(ShareCompanionChangeStore(base, QStringLiteral(" a")).directoryURL(),
              ShareCompanionChangeStore(base, QStringLiteral("a")).directoryURL());
    EXPECT_EQ(ShareCompanionChangeStore(base, QStringLiteral("a")).directoryURL(),
              ShareCompanionChangeStore(base, QStringLiteral("a")).directoryURL());
    // Surrounding whitespace counts as part of a scope, but a scope of nothing else is refused by
    // the constructor.
    EXPECT_EQ(storeFailureOf([&] { ShareCompanionChangeStore(base, QStringLiteral(" \n\t")); }),
              StoreCase::invalidAccountScope);
}

TEST_F(ShareCompanionChangeStoreTest, APageIntakeOfAnotherScopeChangesNothing)
{
    store.apply(pageOf({first}, {}, {}, "first"));
    const QByteArray before = fileBytes();
    EXPECT_EQ(storeFailureOf([&] {
                  // The valid `second` stands before the foreign intake, so the whole page has to
                  // be checked before anything is written; otherwise `second` would be stored from
                  // a refused page.
                  store.apply(pageOf({second, intakeOf(intakeNumber(3), QStringLiteral("_userB"))}, {}, {}, "second"));
              }),
              StoreCase::invalidAccountScope);
    EXPECT_EQ(fileBytes(), before);
    // The old token stays with the old content, so the feed position does not move past a page
    // that was not stored.
    EXPECT_EQ(store.snapshot().token, QByteArray("first"));
}

TEST_F(ShareCompanionChangeStoreTest, PagesMergeIntakesTerminalsAndDeletions)
{
    store.apply(pageOf({first, second}));
    EXPECT_EQ(store.snapshot().intakes, (std::vector{first, second}));

    // An intake and its terminal in one page: neither cached nor queued.
    const ShareCompanionIntake third = intakeOf(intakeNumber(3));
    store.apply(pageOf({third}, {terminalOf(third)}));
    Snapshot snapshot = store.snapshot();
    EXPECT_EQ(snapshot.intakes, (std::vector{first, second}));
    EXPECT_TRUE(snapshot.retirementQueue->empty());

    // A retired intake that the feed shows again is queued once more, once.
    const auto retirement = store.retire(terminalOf(first));
    ASSERT_TRUE(retirement);
    // Completing empties the queue but keeps the terminal, and that is how the store recognises
    // `first` when the feed shows it again.
    ASSERT_TRUE(store.completeRetirement(*retirement));
    store.apply(pageOf({first}));
    store.apply(pageOf({first}));
    snapshot = store.snapshot();
    ASSERT_EQ(snapshot.retirementQueue->size(), 1u);
    EXPECT_EQ(snapshot.retirementQueue->front().terminal, terminalOf(first));
    // A fresh generation keeps the entry that was completed earlier from standing for this new
    // one.
    EXPECT_NE(snapshot.retirementQueue->front().generation, retirement->generation);

    // Deleted keys: an intake leaves, a terminal is queued again.
    store.completeRetirement(snapshot.retirementQueue->front());
    // The queue was emptied just before, so the single entry found below must come from this page.
    // `third` was never cached, but its terminal was kept, and deleting that terminal's key queues
    // it again.
    store.apply(pageOf(
        {}, {},
        {QStringLiteral("intake-") + Uuid::text(second.id()), QStringLiteral("terminal-") + Uuid::text(third.id())}));
    snapshot = store.snapshot();
    EXPECT_TRUE(snapshot.intakes.empty());
    ASSERT_EQ(snapshot.retirementQueue->size(), 1u);
    EXPECT_EQ(snapshot.retirementQueue->front().terminal.intakeID, third.id());

    // Another version of a cached intake, or one that contradicts its terminal, is refused.
    store.apply(pageOf({intakeOf(intakeNumber(4))}));
    EXPECT_EQ(storeFailureOf(
                  [&] { store.apply(pageOf({intakeOf(intakeNumber(4), scopeA, sharedAt, QStringLiteral("Other"))})); }),
              StoreCase::identityConflict);
    // Intake 1 is no longer cached; here it is the stored terminal that the altered version
    // contradicts.
    EXPECT_EQ(storeFailureOf(
                  [&] { store.apply(pageOf({intakeOf(intakeNumber(1), scopeA, sharedAt, QStringLiteral("Other"))})); }),
              StoreCase::identityConflict);
}

TEST_F(ShareCompanionChangeStoreTest, CapabilitiesKeepTheLatestPerMac)
{
    ShareCompanionChangePage page;
    // Both entries have the same id, so one survives: the one with the later date, which here also
    // comes last in the page.
    page.capabilities = {{macM, 1, Date(1)}, {macM, 1, Date(2)}};
    store.apply(page);
    EXPECT_EQ(store.snapshot().capabilities, (std::vector<ShareCompanionCapability>{{macM, 1, Date(2)}}));
    // The page is reused, and without this it would bring the capability along with its own
    // deletion.
    page.capabilities.clear();
    page.deletedKeys = {QStringLiteral("capability-") + Uuid::text(macM)};
    store.apply(page);
    EXPECT_TRUE(store.snapshot().capabilities.empty());
}

TEST_F(ShareCompanionChangeStoreTest, RetirementsAreQueuedOnceAndCompletedByGeneration)
{
    store.apply(pageOf({first}));
    const auto queued = store.retire(terminalOf(first));
    // Equality covers the whole entry, so a repeated retire() neither changes the reason nor
    // issues a new generation.
    EXPECT_EQ(store.retire(terminalOf(first, Reason::cancelled)), queued);  // the stored terminal stays
    EXPECT_EQ(store.snapshot().terminals, std::vector{terminalOf(first)});
    EXPECT_TRUE(store.snapshot().intakes.empty());

    ShareCompanionTerminal other = terminalOf(first);
    other.digest = QString(64, u'0');
    const QByteArray before = fileBytes();
    EXPECT_EQ(storeFailureOf([&] { store.retire(other); }), StoreCase::identityConflict);
    EXPECT_EQ(fileBytes(), before);
    // The right length, but the final upper-case letter makes it malformed, so it is invalid data
    // and not a conflict; the 64 zeros above were well formed and merely different.
    other.digest = QString(63, u'a') + u'A';
    EXPECT_EQ(storeFailureOf([&] { store.retire(other); }), StoreCase::invalidData);

    // A cached intake refuses a terminal of another digest.
    store.apply(pageOf({second}));
    ShareCompanionTerminal foreign = terminalOf(second);
    foreign.digest = QString(64, u'b');
    EXPECT_EQ(storeFailureOf([&] { store.retire(foreign); }), StoreCase::identityConflict);

    // After a reset every terminal is queued under a new generation: the old entry no longer completes.
    store.resetForRescan();
    EXPECT_FALSE(store.completeRetirement(*queued));
    const Snapshot reset = store.snapshot();
    ASSERT_EQ(reset.retirementQueue->size(), 1u);
    EXPECT_EQ(reset.retirementQueue->front().terminal, queued->terminal);
    // A reset drops what the feed can deliver again, the intakes and the token, and keeps the
    // terminals.
    EXPECT_TRUE(reset.intakes.empty());
    EXPECT_EQ(reset.token, std::nullopt);
    EXPECT_TRUE(store.completeRetirement(reset.retirementQueue->front()));
    // While the terminal was still queued the same call returned its entry; now it is stored and
    // no longer queued.
    EXPECT_EQ(store.retire(terminalOf(first)), std::nullopt);  // completed before: nothing left to write
}

TEST_F(ShareCompanionChangeStoreTest, AFileWithoutAQueueCountsEveryTerminalAsQueued)
{
    const ShareCompanionTerminal a = terminalOf(first), b = terminalOf(second);
    // Written by hand because the store's own fresh file includes the queue key. The token is held
    // as base64 text.
    const QByteArray legacy = QByteArray(R"({"intakes":[],"terminals":[)") + Json::write(a.toJson()) + ","
        + Json::write(b.toJson()) + R"(],"capabilities":[],"token":"AAE="})";
    FileSystem::writeAtomically(store.fileURL(), legacy);
    const Snapshot snapshot = store.snapshot();
    EXPECT_EQ(snapshot.retirementQueue, std::nullopt);
    EXPECT_EQ(snapshot.token, QByteArray::fromHex("0001"));
    // Derives one entry per terminal, in file order, with the intake's id as its generation. Being
    // derived from stored data, that generation is the same at each read, so an entry taken here
    // can still be completed below.
    const auto queue = snapshot.effectiveRetirementQueue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].generation, a.intakeID);
    store.checkpoint();
    EXPECT_EQ(store.snapshot().retirementQueue, std::nullopt);  // written back as it was
    // The first completion turns the implied queue into a stored one: of the entries for `a` and
    // `b`, the one for `b` is written out.
    EXPECT_TRUE(store.completeRetirement(queue[0]));
    EXPECT_EQ(store.snapshot().retirementQueue, (std::vector{queue[1]}));
}

TEST_F(ShareCompanionChangeStoreTest, IntakesExpireOnTheSeventhDay)
{
    store.apply(pageOf({first}));
    // Seven days are 7 * 86400 = 604800 seconds. One second less keeps the intake; exactly seven
    // days expires it.
    store.expireIntakes(Date(sharedAt + 604799));
    EXPECT_EQ(store.snapshot().intakes.size(), 1u);
    store.expireIntakes(Date(sharedAt + 604800));
    const Snapshot snapshot = store.snapshot();
    EXPECT_TRUE(snapshot.intakes.empty());
    // Expiry does not just drop the intake: it leaves a terminal and queues it, as a retirement
    // does.
    ASSERT_EQ(snapshot.terminals.size(), 1u);
    EXPECT_EQ(snapshot.terminals[0], terminalOf(first, Reason::expired, sharedAt + 604800));
    EXPECT_EQ(snapshot.retirementQueue->size(), 1u);
}

TEST_F(ShareCompanionChangeStoreTest, DamagedFilesAreRefusedAndLeftAlone)
{
    // In turn: broken JSON, a missing capabilities key, and a token that is not base64. The
    // missing queue key in the third is no fault in itself, as the test above shows.
    for (const QByteArray& bytes : {QByteArray("{"), QByteArray(R"({"intakes":[],"terminals":[]})"),
                                    QByteArray(R"({"intakes":[],"terminals":[],"capabilities":[],"token":"%%"})")}) {
        FileSystem::writeAtomically(store.fileURL(), bytes);
        EXPECT_EQ(storeFailureOf([&] { store.snapshot(); }), StoreCase::invalidData) << bytes.toStdString();
        // A write has to read the file first and refuse as well, or it would replace damaged
        // content with a nearly empty store.
        EXPECT_EQ(storeFailureOf([&] { store.apply(pageOf({first})); }), StoreCase::invalidData);
        EXPECT_EQ(fileBytes(), bytes);
    }
    // An intake of another scope in the file.
    ShareCompanionChangeStore other(scratch.path() + QStringLiteral("/Intake"), QStringLiteral("_userB"));
    // The copied file is well formed and was valid under its own scope, so only a check of the
    // intakes' scope on reading can refuse it here.
    other.apply(pageOf({intakeOf(intakeNumber(5), QStringLiteral("_userB"))}));
    FileSystem::writeAtomically(store.fileURL(), FileSystem::readFile(other.fileURL()));
    EXPECT_EQ(storeFailureOf([&] { store.snapshot(); }), StoreCase::invalidData);
    // Over the size limit: damaged too, refused before it is read.
    ASSERT_EQ(::truncate(QFile::encodeName(store.fileURL()).constData(), FileSystem::storeFileSizeLimit + 1), 0);
    // truncate() lengthens the file here, to one byte over the limit.
    EXPECT_EQ(storeFailureOf([&] { store.snapshot(); }), StoreCase::invalidData);
}

TEST_F(ShareCompanionChangeStoreTest, AFailedWriteLeavesTheFileAsItWas)
{
    store.apply(pageOf({first, second}));
    // Looks at the whole scratch directory and not just the store's file.
    const auto observe = [&] { return StoreSnapshot::directory(scratch.path()); };
    // The operations run in this order on one store, and each needs something left to change:
    // apply retires `first`, retire takes `second`, expire finds intake 3, and reset requeues the
    // terminals.
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
        {"apply", [&] { store.apply(pageOf({intakeOf(intakeNumber(3))}, {terminalOf(first)})); }},
        {"retire", [&] { store.retire(terminalOf(second)); }},
        {"expire", [&] { store.expireIntakes(Date(sharedAt + 604800)); }},
        {"reset", [&] { store.resetForRescan(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const QStringList before = observe();
        EXPECT_EQ(runWriteFaultLoop<QStringList>(operation, observe), 2);  // the data, then the rename
        // Shows that the operation did go through in the end, so the unchanged states before it
        // were not those of a call with nothing to do.
        EXPECT_NE(observe(), before);
    }
}

}  // namespace
}  // namespace pellora::test
