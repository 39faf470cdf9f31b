/*
 * Drives the file-backed store that queues shared intakes per account scope and moves them from
 * pending to sent, completed, cancelled or expired. Entries live in one file per scope, with
 * merges, pending fences and settings in files of their own, and operations work from what those
 * files hold. The tests go through public calls or write damaged files directly, then compare
 * statuses, error cases and raw bytes. Later tests cover failed writes, expiry and retention by
 * clock, repair of an oversized file, and several processes writing at once.
 */
#include "PelloraShareCore/Identity/SharedCompanionStore.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/Uuid.h"
#include "tests/fixtures/PelloraShareCore/StoreFailure.h"
#include "tests/support/StoreSnapshot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriteFaultLoop.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace pellora {
namespace {

using Case = SharedCompanionStoreError::Case;
using test::storeFailure;
using Status = SharedCompanionStore::Status;

const QString scope = QStringLiteral("account-1");
// Reference point for the dates here: default intakes are created 100 seconds after it, and an
// intake is due only if the settings carry this same moment.
const Date since{700000000};
const QUuid mac = *Uuid::parse(u"11111111-1111-4111-8111-111111111111");

// The URL has a capital in its host, a trailing slash and a tracking parameter, so the derived
// urlIdentity visibly differs from it. Ids are random by default, which makes repeated calls
// distinct shares.
ShareCompanionIntake intake(const QUuid& id = Uuid::random(), const QUuid& bookmark = Uuid::random(),
                            Date created = Date{700000100}, const QString& title = QStringLiteral("T"))
{
    return ShareCompanionIntake(id, bookmark, QStringLiteral("https://Example.com/a/?utm_source=x"), title,
                                std::nullopt, created, scope, since, 2);
}

// Settings under which a default intake is due: same scope, same automaticSince, a control
// revision of 5 against the intake's 2, and an approved, capable Mac. Tests change one field of
// the result to see a share held back.
ShareCompanionSettings allowing()
{
    ShareCompanionSettings settings;
    settings.accountScope = scope;
    settings.automaticEnabled = true;
    settings.automaticSince = since;
    settings.controlRevision = 5;
    settings.selectedMacID = mac;
    settings.pairingApproved = true;
    settings.selectedMacSupportsIntake = true;
    return settings;
}

class SharedCompanionStoreTest : public ::testing::Test {
protected:
    // Has to come before store, whose path is taken from it. On destruction the order reverses, so
    // the directory outlives the store.
    test::ScratchDirectory scratch;
    SharedCompanionStore store{scratch.file(QStringLiteral("store"))};

    QString file(const QString& name) const { return store.directoryURL() + u'/' + name; }
    SharedCompanionStore::Entry only(const QUuid& id) const
    {
        for (const auto& entry : store.entries(scope))
            if (entry.id == id)
                return entry;
        // Records the failure and returns a default entry, so the calling test goes on and its own
        // expectations run against that entry.
        ADD_FAILURE() << "no entry";
        return {};
    }
};

TEST_F(SharedCompanionStoreTest, EnqueueRecordsOneEntryPerIntake)
{
    const ShareCompanionIntake first = intake();
    store.enqueue(first);
    // Queuing the same intake again is a repeat, not an error, and adds no second entry.
    store.enqueue(first);
    const auto entries = store.entries(scope);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, Status::pending);
    EXPECT_EQ(entries[0].originalDigest, first.digest());
    EXPECT_EQ(entries[0].urlIdentity, QStringLiteral("https://example.com/a"));
    EXPECT_EQ(entries[0].intake, first);

    // Same id, bookmark and date but another title, so the digest differs. An id stands for one
    // exact content, and reusing it for another is refused.
    const ShareCompanionIntake changed
        = intake(first.id(), first.bookmarkID(), first.createdAt(), QStringLiteral("Other"));
    EXPECT_EQ(storeFailure([&] { store.enqueue(changed); }), Case::identityConflict);

    store.markCompleted(first.id(), scope);
    // A late repeat must not revive a finished share; otherwise it would be sent a second time.
    store.enqueue(first);
    EXPECT_EQ(only(first.id()).status, Status::completed);
}

TEST_F(SharedCompanionStoreTest, ScopesAreCheckedAndHashedUntrimmed)
{
    EXPECT_EQ(storeFailure([&] { store.entries(QStringLiteral("  ")); }), Case::invalidAccountScope);
    // Trimming serves to find blank scopes and no more. "a" and "a " are different accounts and
    // must not share a file.
    EXPECT_NE(SharedCompanionStore::scopeFileName(QStringLiteral("a")),
              SharedCompanionStore::scopeFileName(QStringLiteral("a ")));
    EXPECT_TRUE(store.entries(scope).empty());
    // Missing settings read as the defaults, and reading them creates no file.
    EXPECT_EQ(store.loadSettings(), ShareCompanionSettings{});
    EXPECT_FALSE(FileSystem::exists(file(QStringLiteral("settings.json"))));
}

TEST_F(SharedCompanionStoreTest, LoadRefusesBrokenInvariantsWithoutTouchingFiles)
{
    const ShareCompanionIntake first = intake();
    store.enqueue(first);
    const QString scopeFile = file(SharedCompanionStore::scopeFileName(scope));
    const QByteArray good = FileSystem::readFile(scopeFile);

    QByteArray edited = good;
    // The edited text is well-formed JSON, but the intake no longer gives the digest recorded
    // beside it, which is how the change is noticed.
    edited.replace("\"title\":\"T\"", "\"title\":\"X\"");
    FileSystem::writeAtomically(scopeFile, edited);
    EXPECT_EQ(storeFailure([&] { store.entries(scope); }), Case::invalidData);
    // A write starts by loading the file, so it fails in the same way and must not replace the
    // damaged content with its own result.
    EXPECT_EQ(storeFailure([&] { store.markSent(first.id(), first.digest(), scope); }), Case::invalidData);
    EXPECT_EQ(FileSystem::readFile(scopeFile), edited);

    // A stored intake that fails validation (here a link that is not a web address) is damaged
    // data of the store, for reads and for every write alike.
    QByteArray invalidIntake = good;
    invalidIntake.replace("\"urlString\":\"https:", "\"urlString\":\"ftp:");
    // Makes sure the pattern was found; an unchanged copy would load without error and the checks
    // below would mislead.
    ASSERT_NE(invalidIntake, good);
    FileSystem::writeAtomically(scopeFile, invalidIntake);
    EXPECT_EQ(storeFailure([&] { store.entries(scope); }), Case::invalidData);
    EXPECT_EQ(storeFailure([&] { store.enqueue(intake()); }), Case::invalidData);
    EXPECT_EQ(storeFailure([&] { store.pendingIntakes(scope, Date{700000200}); }), Case::invalidData);
    EXPECT_EQ(storeFailure([&] { store.markCompleted(first.id(), scope); }), Case::invalidData);
    EXPECT_EQ(FileSystem::readFile(scopeFile), invalidIntake);

    // Files over their cap are damaged data: settings are not read into memory, a scope file only
    // up to the recovery limit, and one that is no JSON stays as it is.
    const struct {
        QString name;
        qint64 cap;
        std::function<void()> read;
    } oversized[] = {
        {SharedCompanionStore::scopeFileName(scope), SharedCompanionStore::maximumFileBytes,
         [&] { store.entries(scope); }},
        {SharedCompanionStore::scopeFileName(scope), SharedCompanionStore::recoveryFileBytes,
         [&] { store.entries(scope); }},
        {QStringLiteral("settings.json"), SharedCompanionStore::maximumSettingsBytes, [&] { store.loadSettings(); }},
    };
    for (const auto& c : oversized) {
        FileSystem::writeAtomically(file(c.name), "[]");
        // Here truncate lengthens the file: the two bytes stay and the rest reads as zeros, which
        // makes a file of the wanted size without building it in memory. One byte over the cap is
        // enough to be refused.
        ASSERT_EQ(::truncate(QFile::encodeName(file(c.name)).constData(), c.cap + 1), 0);
        EXPECT_EQ(storeFailure(c.read), Case::invalidData) << c.name.toStdString();
        EXPECT_EQ(storeFailure([&] { store.pendingIntakes(scope, Date{700000200}); }), Case::invalidData);
        EXPECT_EQ(QFileInfo(file(c.name)).size(), c.cap + 1);
    }
    // Clears the oversized settings so that the checks below meet no damage but their own.
    FileSystem::remove(file(QStringLiteral("settings.json")));

    QByteArray unknownStatus = good;
    unknownStatus.replace("\"status\":\"pending\"", "\"status\":\"paused\"");
    FileSystem::writeAtomically(scopeFile, unknownStatus);
    EXPECT_EQ(storeFailure([&] { store.entries(scope); }), Case::invalidData);

    // The scope file is made good again first, so the cut-off fence file is the one thing left to
    // fail on.
    FileSystem::writeAtomically(scopeFile, good);
    FileSystem::writeAtomically(file(QStringLiteral("pending-fences-") + SharedCompanionStore::scopeFileName(scope)),
                                "{\"x\":");
    EXPECT_EQ(storeFailure([&] { store.entries(scope); }), Case::invalidData);
    // A corrupt fence file fails its scope even without a scope file.
    const QString other = QStringLiteral("account-2");
    // Valid JSON, but an array where an object is needed.
    FileSystem::writeAtomically(file(QStringLiteral("pending-fences-") + SharedCompanionStore::scopeFileName(other)),
                                "[1]");
    EXPECT_EQ(storeFailure([&] { store.entries(other); }), Case::invalidData);
}

TEST_F(SharedCompanionStoreTest, TransitionTable)
{
    // Each row: the operation and the status/acknowledgement it leaves from each starting status.
    struct Row {
        const char* name;
        std::function<void(const SharedCompanionStore&, const ShareCompanionIntake&)> apply;
        std::array<std::pair<Status, std::optional<bool>>, 5>
            after;  // from pending, sent, cancelled, expired, completed
    };
    using P = std::pair<Status, std::optional<bool>>;
    // Cancelling overrides even a completed entry. Retirement turns an expired entry into a
    // completed one, yet a cancelled entry stays cancelled. Sending or completing does not bring
    // back an entry that is cancelled or expired, and acknowledging leaves entries alone that are
    // neither.
    const std::vector<Row> rows{
        {"markSent",
         [](auto& s, auto& i) { s.markSent(i.id(), i.digest(), scope); },
         {P{Status::sent, {}}, P{Status::sent, {}}, P{Status::cancelled, false}, P{Status::expired, false},
          P{Status::completed, {}}}},
        {"markCompleted",
         [](auto& s, auto& i) { s.markCompleted(i.id(), scope); },
         {P{Status::completed, {}}, P{Status::completed, {}}, P{Status::cancelled, false}, P{Status::expired, false},
          P{Status::completed, {}}}},
        {"markRetired",
         [](auto& s, auto& i) { s.markRetired(i.id(), i.digest(), scope); },
         {P{Status::completed, true}, P{Status::completed, true}, P{Status::cancelled, false},
          P{Status::completed, true}, P{Status::completed, true}}},
        {"markCancelled",
         [](auto& s, auto& i) { s.markCancelled(i.id(), scope); },
         {P{Status::cancelled, false}, P{Status::cancelled, false}, P{Status::cancelled, false},
          P{Status::cancelled, false}, P{Status::cancelled, false}}},
        {"acknowledgeCancellation",
         [](auto& s, auto& i) { s.acknowledgeCancellation(i.id(), scope); },
         {P{Status::pending, {}}, P{Status::sent, {}}, P{Status::cancelled, true}, P{Status::expired, true},
          P{Status::completed, {}}}},
    };
    // The order here must match the columns of Row::after, because one index is used for both.
    const std::array<std::function<void(const SharedCompanionStore&, const ShareCompanionIntake&)>, 5> reach{
        [](auto&, auto&) {},
        [](auto& s, auto& i) { s.markSent(i.id(), i.digest(), scope); },
        [](auto& s, auto& i) { s.markCancelled(i.id(), scope); },
        [](auto& s, auto&) { s.expireEntries(Date{700000100 + SharedCompanionStore::expiryAge}); },
        [](auto& s, auto& i) { s.markCompleted(i.id(), scope); },
    };
    for (const Row& row : rows) {
        for (std::size_t from = 0; from < reach.size(); ++from) {
            test::ScratchDirectory dir;
            // A new store for each pair of row and starting status keeps the 25 combinations
            // independent, and the single entry is then the front one.
            const SharedCompanionStore s(dir.path());
            const ShareCompanionIntake i = intake();
            s.enqueue(i);
            reach[from](s, i);
            row.apply(s, i);
            const auto entry = s.entries(scope).front();
            EXPECT_EQ(entry.status, row.after[from].first) << row.name << " from " << from;
            EXPECT_EQ(entry.cancellationAcknowledged, row.after[from].second) << row.name << " from " << from;
            // The intake's content is kept just while the entry is pending; leaving that status
            // drops it, and an entry that was cancelled cannot be sent from what remains.
            EXPECT_EQ(entry.intake.has_value(), entry.status == Status::pending) << row.name << " from " << from;
        }
    }
}

TEST_F(SharedCompanionStoreTest, DigestTestComesBeforeTheStatusAndMissingEntriesFail)
{
    const ShareCompanionIntake i = intake();
    store.enqueue(i);
    store.markCompleted(i.id(), scope);
    const QByteArray before = FileSystem::readFile(file(SharedCompanionStore::scopeFileName(scope)));
    // With the right digest this call would leave a completed entry as it is, as the transition
    // table shows. The conflict therefore proves that the digest is compared before the status is
    // looked at.
    EXPECT_EQ(storeFailure([&] { store.markSent(i.id(), QString(64, u'0'), scope); }), Case::identityConflict);
    EXPECT_EQ(storeFailure([&] { store.markRetired(i.id(), QString(64, u'0'), scope); }), Case::identityConflict);
    EXPECT_EQ(storeFailure([&] { store.acknowledgeCancellation(Uuid::random(), scope); }), Case::missingEntry);
    // Neither a refused digest nor an unknown id may cause a rewrite.
    EXPECT_EQ(FileSystem::readFile(file(SharedCompanionStore::scopeFileName(scope))), before);
}

TEST_F(SharedCompanionStoreTest, DueIntakesFollowSettings)
{
    const ShareCompanionIntake plain = intake();
    ShareCompanionIntake otherMac = intake();
    otherMac.setTargetMacID(Uuid::random());
    ShareCompanionIntake sameMac = intake();
    sameMac.setTargetMacID(mac);
    // Carries control revision 6 while the settings hold 5, so it waits for settings that have
    // caught up.
    const ShareCompanionIntake newerControl(Uuid::random(), Uuid::random(), QStringLiteral("https://e.com/"), QString(),
                                            std::nullopt, Date{700000100}, scope, since, 6);
    for (const auto& i : {plain, otherMac, sameMac, newerControl})
        store.enqueue(i);
    EXPECT_TRUE(store.pendingIntakes(scope, Date{700000200}).empty());  // default settings allow nothing

    store.saveSettings(allowing());
    const auto due = store.pendingIntakes(scope, Date{700000200});
    std::vector<QUuid> ids;
    for (const auto& i : due)
        ids.push_back(i.id());
    // The share without a target goes to the selected Mac, and so does the one that names it. The
    // other two are held back: one names another Mac, the other has a newer control revision.
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), plain.id()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), sameMac.id()), ids.end());

    // At the full expiry age a share is no longer offered, even though no call has marked it as
    // expired yet.
    EXPECT_TRUE(store.pendingIntakes(scope, Date{700000100 + SharedCompanionStore::expiryAge}).empty());
    ShareCompanionSettings shifted = allowing();
    // One millisecond is enough: the automaticSince of an intake must equal that of the settings,
    // not merely lie near it.
    shifted.automaticSince = Date{since.secondsSinceReferenceDate - 0.001};
    store.saveSettings(shifted);
    EXPECT_TRUE(store.pendingIntakes(scope, Date{700000200}).empty());
}

TEST_F(SharedCompanionStoreTest, ExpiryRewritesEveryScopeFileAndNothingElse)
{
    const ShareCompanionIntake old = intake();
    store.enqueue(old);
    store.saveSettings(allowing());
    const QByteArray settings = FileSystem::readFile(file(QStringLiteral("settings.json")));
    // One second short of the age the entry stays pending, and at the exact age it expires, so the
    // bound is inclusive.
    store.expireEntries(Date{old.createdAt().secondsSinceReferenceDate + SharedCompanionStore::expiryAge - 1});
    EXPECT_EQ(only(old.id()).status, Status::pending);
    store.expireEntries(Date{old.createdAt().secondsSinceReferenceDate + SharedCompanionStore::expiryAge});
    EXPECT_EQ(only(old.id()).status, Status::expired);
    // The value is false, not unset: an expired entry still waits for its cancellation to be
    // acknowledged.
    EXPECT_EQ(only(old.id()).cancellationAcknowledged, false);
    EXPECT_EQ(FileSystem::readFile(file(QStringLiteral("settings.json"))), settings);

    FileSystem::writeAtomically(file(QStringLiteral("scope-broken.json")), "[{");
    // Time zero would expire nothing, yet the call fails, because the scope files are read
    // whatever their names hold after the prefix.
    EXPECT_EQ(storeFailure([&] { store.expireEntries(Date{0}); }), Case::invalidData);
}

TEST_F(SharedCompanionStoreTest, MergeChainsResolveAndLoopsFail)
{
    const QUuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    const QUuid headB = Uuid::random(), headC = Uuid::random();
    const ShareCompanionIntake linked = intake(Uuid::random(), a);
    // The second argument is the bookmark that the entry counts under, which merges can later
    // redirect.
    store.enqueueImported(linked, a);
    EXPECT_EQ(only(linked.id()).canonicalID, a);

    // The surviving bookmark comes first and the one merged into it second. These two calls build
    // the chain a to b to c, so an entry linked to a ends at c.
    store.recordCanonicalMerge(b, a, scope, headB);
    store.recordCanonicalMerge(c, b, scope, headC);
    store.recordCanonicalMerge(c, b, scope, Uuid::random());  // the first head stays
    // A bookmark that was merged into c cannot be merged into another one.
    EXPECT_EQ(storeFailure([&] { store.recordCanonicalMerge(Uuid::random(), b, scope, std::nullopt); }),
              Case::identityConflict);
    // Nor can b take in a further bookmark, having itself been merged away.
    EXPECT_EQ(storeFailure([&] { store.recordCanonicalMerge(b, Uuid::random(), scope, std::nullopt); }),
              Case::identityConflict);
    store.recordCanonicalMerge(a, a, QString(), std::nullopt);  // into itself: nothing, not even a scope test

    const auto entry = only(linked.id());
    EXPECT_EQ(entry.canonicalID, c);
    // The head comes from the last merge of the chain, not from the first one that the entry
    // passes through.
    EXPECT_EQ(entry.canonicalRequestIDAtMerge, headC);

    const ShareCompanionIntake imported = intake(Uuid::random(), Uuid::random());
    // An import that still names a is resolved through the existing merges. Repeating it with an
    // unrelated bookmark is a conflict.
    store.enqueueImported(imported, a);
    EXPECT_EQ(only(imported.id()).canonicalID, c);
    EXPECT_EQ(storeFailure([&] { store.enqueueImported(imported, Uuid::random()); }), Case::identityConflict);

    // Cancelling by the surviving bookmark also reaches the entry that was imported under a.
    store.cancelEntries(c, scope);
    EXPECT_EQ(only(imported.id()).status, Status::cancelled);

    // A loop in the merge file makes every load with a linked entry fail.
    const QString merges = file(QStringLiteral("merges-") + SharedCompanionStore::scopeFileName(scope));
    // The file maps a merged id to its survivor. Here c leads to a and a back to c, so following
    // the chain would not end unless the loop is detected.
    FileSystem::writeAtomically(merges,
                                QStringLiteral("{\"%1\":{\"survivingID\":\"%2\"},\"%2\":{\"survivingID\":\"%1\"}}")
                                    .arg(Uuid::text(c), Uuid::text(a))
                                    .toUtf8());
    EXPECT_EQ(storeFailure([&] { store.entries(scope); }), Case::invalidData);
}

TEST_F(SharedCompanionStoreTest, FencesApplyToLinkedEntriesWithoutAnExpectedHead)
{
    const QUuid b = Uuid::random(), m = Uuid::random();
    const ShareCompanionIntake head = intake(Uuid::random(), b);
    store.enqueueImported(head, b);
    store.recordPendingFence(b, head.id(), scope);
    const ShareCompanionIntake second = intake(Uuid::random(), b);
    store.enqueueImported(second, b);
    store.recordPendingFence(b, second.id(), scope);  // the first fence of a bookmark stays
    const ShareCompanionIntake follower = intake(Uuid::random(), m);
    store.enqueueImported(follower, m);
    // No head is given for this merge, so the fence recorded for b supplies it: the follower gets
    // the id of the fenced request.
    store.recordCanonicalMerge(b, m, scope, std::nullopt);
    EXPECT_EQ(only(follower.id()).canonicalRequestIDAtMerge, head.id());
    // The fenced request does not get itself as its head, or it would be waiting for its own
    // completion.
    EXPECT_FALSE(only(head.id()).canonicalRequestIDAtMerge.has_value());

    store.markCancelled(follower.id(), scope);
    EXPECT_EQ(storeFailure([&] { store.recordPendingFence(m, follower.id(), scope); }), Case::identityConflict);
}

// Each one-file operation fails at its file write and at its rename in turn and leaves the store's
// files as they were. (A canonical merge writes two files and keeps the first when the second fails,
// by design, so it is not among them.)
TEST_F(SharedCompanionStoreTest, OperationsFailingAtAnyWriteLeaveTheFilesAsTheyWere)
{
    const ShareCompanionIntake first = intake();
    // Made outside the list because four operations below act on it in turn: import, fence, cancel
    // and acknowledge.
    const ShareCompanionIntake linked = intake(Uuid::random(), Uuid::random());
    store.enqueue(first);
    const std::function<QStringList()> observe = [&] { return test::StoreSnapshot::directory(store.directoryURL()); };
    struct Operation {
        const char* name;
        std::function<void()> run;
    };
    // The rows build on one another and must keep their order; acknowledging, for example, needs
    // the cancellation before it. The enqueue row makes a new share at each attempt, so an attempt
    // that failed but left something behind would raise the final count above three.
    const Operation operations[] = {
        {"enqueue", [&] { store.enqueue(intake()); }},
        {"enqueueImported", [&] { store.enqueueImported(linked, linked.bookmarkID()); }},
        {"markSent", [&] { store.markSent(first.id(), first.digest(), scope); }},
        {"fence", [&] { store.recordPendingFence(linked.bookmarkID(), linked.id(), scope); }},
        {"cancelEntries", [&] { store.cancelEntries(linked.bookmarkID(), scope); }},
        {"acknowledge", [&] { store.acknowledgeCancellation(linked.id(), scope); }},
        {"markCompleted", [&] { store.markCompleted(first.id(), scope); }},
        {"settings", [&] { store.saveSettings(allowing()); }},
        {"expiry", [&] { store.expireEntries(Date{1e12}); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        const QStringList before = observe();
        EXPECT_EQ(test::runWriteFaultLoop(operation.run, observe), 2);  // the file's data, then its rename
        // After the failed attempts the operation has to succeed and change something; a call that
        // did nothing would pass the line above too easily.
        EXPECT_NE(observe(), before);
    }
    const auto entries = store.entries(scope);
    // The three are the first share, the one from the enqueue row and the linked one. The share
    // from the enqueue row leaves pending through the expiry row, whose date lies far ahead.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(only(first.id()).status, Status::completed);
    EXPECT_EQ(only(linked.id()).status, Status::cancelled);
    EXPECT_EQ(only(linked.id()).cancellationAcknowledged, true);
    for (const auto& entry : entries)
        EXPECT_NE(entry.status, Status::pending);
}

// Every write applies expiry and retires settled entries, by the earlier of the clock and the
// newest share: neither a clock set back nor one share dated ahead expires anything early.
TEST_F(SharedCompanionStoreTest, WritesExpireAndRetireByTheEarlierOfClockAndNewestShare)
{
    const double day = 86400;
    const double start = 700000100;
    struct Case {
        const char* name;
        double clockDays;       // the clock's time after the start
        double newestDays;      // the creation of the share that triggers the write
        Status oldPending;      // a share of the start, left pending
        bool oldRetiredKept;    // a share of the start, retired at once
        bool oldCancelledKept;  // a share of the start, cancelled but not acknowledged
    };
    // Seven days expire a pending share, and 28 days remove a retired one. A cancelled share stays
    // beyond that until it is acknowledged. In the last two rows the clock and the newest share
    // disagree, 1 day against 60, and the smaller value counts, so nothing has aged enough.
    const Case cases[] = {
        {.name = "within a week",
         .clockDays = 6,
         .newestDays = 6,
         .oldPending = Status::pending,
         .oldRetiredKept = true,
         .oldCancelledKept = true},
        {.name = "a week on",
         .clockDays = 7,
         .newestDays = 7,
         .oldPending = Status::expired,
         .oldRetiredKept = true,
         .oldCancelledKept = true},
        {.name = "four weeks on",
         .clockDays = 28,
         .newestDays = 28,
         .oldPending = Status::expired,
         .oldRetiredKept = false,
         .oldCancelledKept = true},
        {.name = "a share dated ahead of the clock",
         .clockDays = 1,
         .newestDays = 60,
         .oldPending = Status::pending,
         .oldRetiredKept = true,
         .oldCancelledKept = true},
        {.name = "a clock ahead of the shares",
         .clockDays = 60,
         .newestDays = 1,
         .oldPending = Status::pending,
         .oldRetiredKept = true,
         .oldCancelledKept = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDirectory dir;
        ManualClock clock(Date{start});
        const SharedCompanionStore s(dir.path(), clock);
        const ShareCompanionIntake pending = intake(Uuid::random(), Uuid::random(), Date{start});
        const ShareCompanionIntake retired = intake(Uuid::random(), Uuid::random(), Date{start});
        const ShareCompanionIntake cancelled = intake(Uuid::random(), Uuid::random(), Date{start});
        for (const auto& i : {pending, retired, cancelled})
            s.enqueue(i);
        s.markRetired(retired.id(), retired.digest(), scope);
        s.markCancelled(cancelled.id(), scope);
        // Moved before the last enqueue, because that write is the one that applies expiry and
        // retention.
        clock.setNow(Date{start + c.clockDays * day});
        const ShareCompanionIntake newest = intake(Uuid::random(), Uuid::random(), Date{start + c.newestDays * day});
        s.enqueue(newest);
        const auto entries = s.entries(scope);
        const auto find = [&](const QUuid& id) {
            return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
        };
        ASSERT_NE(find(pending.id()), entries.end());
        EXPECT_EQ(find(pending.id())->status, c.oldPending);
        // Expiry also drops the stored intake, while the entry itself stays as a record.
        EXPECT_EQ(find(pending.id())->intake.has_value(), c.oldPending == Status::pending);
        EXPECT_EQ(find(retired.id()) != entries.end(), c.oldRetiredKept);
        EXPECT_EQ(find(cancelled.id()) != entries.end(), c.oldCancelledKept);
        // The new share stays pending even when it is dated far from the clock.
        EXPECT_EQ(find(newest.id())->status, Status::pending);
    }
}

// 5,000 shares over four years, a quarter of them never sent: the file holds the last week's
// pending intakes and four weeks of outcomes, never the whole history (over 2 MB here), and no
// share is expired early.
TEST_F(SharedCompanionStoreTest, FiveThousandSharesOverWeeksKeepTheFileSmall)
{
    const double start = 700000100;
    const double day = 86400;
    // 126,144,000 seconds divided by 5000 shares is 25,228.8 seconds, or about seven hours between
    // two shares.
    const double interval = 4 * 365 * day / 5000;  // about seven every two days
    ManualClock clock(Date{start});
    const SharedCompanionStore s(scratch.file(QStringLiteral("weeks")), clock);
    const QString scopeFile = s.directoryURL() + u'/' + SharedCompanionStore::scopeFileName(scope);
    // The long text makes a pending entry much larger than a finished one, so intakes that were
    // kept too long would show in the file size.
    const SharedPageCapture capture(std::nullopt, std::nullopt, QStringLiteral("A page"), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, QString(1000, u'p'), {});
    qint64 largest = 0;
    std::vector<ShareCompanionIntake> lastWeek;
    for (int n = 0; n < 5000; ++n) {
        const Date now{start + n * interval};
        clock.setNow(now);
        const ShareCompanionIntake shared(Uuid::random(), Uuid::random(),
                                          QStringLiteral("https://example.com/%1").arg(n),
                                          QStringLiteral("Article %1").arg(n), capture, now, scope, since, 2);
        s.enqueue(shared);
        // Three of four shares are retired at once. Of the unsent rest, those less than seven days
        // older than the last share are remembered: with about 24 intervals to a week, these are
        // the six from n = 4976 to 4996.
        if (n % 4 != 0)
            s.markRetired(shared.id(), shared.digest(), scope);
        else if (now.secondsSinceReferenceDate + 7 * day > start + 4999 * interval)
            lastWeek.push_back(shared);
        // 24 shares span just over seven days. The acknowledgement matters for the size, since a
        // share that was not acknowledged is kept past the four weeks.
        if (n % 24 == 23) {
            // The phone's weekly round: expiry, then the expired shares acknowledged.
            s.expireEntries(now);
            for (const auto& entry : s.entries(scope))
                if (entry.status == Status::expired && entry.cancellationAcknowledged == false)
                    s.acknowledgeCancellation(entry.id, scope);
        }
        // Measured after each share, so a peak in between counts and not just the size at the end.
        const qint64 size = QFileInfo(scopeFile).size();
        largest = std::max(largest, size);
    }
    RecordProperty("largestFileBytes", std::to_string(largest));
    EXPECT_LT(largest, 100 * 1000);
    // Four weeks hold about 96 shares, 28 × 86400 / 25228.8, which leaves room for expired ones
    // that are removed later.
    EXPECT_LT(s.entries(scope).size(), 150u);
    ASSERT_FALSE(lastWeek.empty());
    const auto entries = s.entries(scope);
    for (const auto& shared : lastWeek) {
        const auto entry
            = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == shared.id(); });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->status, Status::pending);
        EXPECT_EQ(entry->intake, shared);
    }
}

// A scope file over the cap, as an older version without retention could leave it, is repaired
// by the next operation: what is past retention goes, every recent share stays pending, entries
// that break the file's rules are dropped, and the operation then runs on the repaired file.
TEST_F(SharedCompanionStoreTest, AnOverCapFileIsRepairedWithNothingPendingLost)
{
    const double start = 700000100;
    // The clock stands 60 days after the start, so entries from the start are past retention,
    // while the recent shares, from day 55 to day 58.8, are within the week.
    ManualClock clock(Date{start + 60 * 86400});
    const SharedCompanionStore s(scratch.file(QStringLiteral("old")), clock);
    const QString scopeFile = s.directoryURL() + u'/' + SharedCompanionStore::scopeFileName(scope);
    std::vector<ShareCompanionIntake> recent;
    QByteArray text = "[";
    for (int n = 0; n < 20; ++n) {
        recent.push_back(intake(Uuid::random(), Uuid::random(), Date{start + (55 + n * 0.2) * 86400}));
        // Entries are filled in by hand and written as text, since the store's own writes would
        // apply retention and keep the file small. The digest must be the intake's own, or the
        // entry would count as broken.
        SharedCompanionStore::Entry entry;
        entry.id = recent.back().id();
        entry.bookmarkID = recent.back().bookmarkID();
        entry.accountScope = scope;
        entry.originalDigest = recent.back().digest();
        entry.createdAt = recent.back().createdAt();
        entry.automaticSince = since;
        entry.controlRevision = 2;
        entry.intake = recent.back();
        text += Json::write(entry.toJson(), {.sortedKeys = true}) + ",";
    }
    // Old finished entries, an entry of another scope and one that does not decode.
    SharedCompanionStore::Entry finished;
    finished.bookmarkID = Uuid::random();
    finished.accountScope = scope;
    finished.originalDigest = QString(64, u'a');
    // Sixty days old, completed and acknowledged, so nothing protects these entries from removal.
    finished.createdAt = Date{start};
    finished.automaticSince = since;
    finished.status = Status::completed;
    finished.cancellationAcknowledged = true;
    SharedCompanionStore::Entry foreign = finished;
    foreign.id = Uuid::random();
    foreign.accountScope = QStringLiteral("account-2");
    // Just one day old, so age cannot explain its removal; the foreign scope must.
    foreign.createdAt = Date{start + 59 * 86400};
    text += Json::write(foreign.toJson()) + R"(,{"id":7},)";
    // Finished entries with new ids are added until the text passes the cap. Swapping the last
    // comma for the closing bracket keeps the length, so the file stays over it.
    while (text.size() <= SharedCompanionStore::maximumFileBytes) {
        finished.id = Uuid::random();
        text += Json::write(finished.toJson(), {.sortedKeys = true}) + ",";
    }
    text.chop(1);
    text += "]";
    FileSystem::writeAtomically(scopeFile, text);
    text.clear();

    // Dated at the clock's own time. An older newest share would pull the retention date back,
    // because the earlier of the two counts.
    const ShareCompanionIntake fresh = intake(Uuid::random(), Uuid::random(), Date{start + 60 * 86400});
    s.enqueue(fresh);
    EXPECT_LT(QFileInfo(scopeFile).size(), 64 * 1024);
    const auto entries = s.entries(scope);
    // The 20 recent shares and the new one: the finished, foreign and undecodable entries are
    // gone.
    ASSERT_EQ(entries.size(), recent.size() + 1);
    for (const auto& shared : recent) {
        const auto entry
            = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == shared.id(); });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->status, Status::pending);
        EXPECT_EQ(entry->intake, shared);
    }
    // The repaired file keeps its entries in the order of their id text.
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const auto& x, const auto& y) { return Uuid::text(x.id) < Uuid::text(y.id); }));
}

TEST_F(SharedCompanionStoreTest, TwoProcessesEnqueueWithoutLosingEntries)
{
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        // The child gets a copy of the store object but works in the same directory, so nothing in
        // memory can coordinate the writers, just what they do on disk.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Failures are counted and passed on as the exit status, because expectations recorded
            // in the child would not reach the parent. The child leaves through _exit, which runs
            // no destructors; a normal exit from the test body would destroy its copy of the
            // scratch directory while others still use it.
            int failures = 0;
            for (int n = 0; n < 15; ++n) {
                try {
                    store.enqueue(intake());
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures);
        }
        children.push_back(pid);
    }
    // The parent writes at the same time, which makes three writers on one scope file.
    for (int n = 0; n < 15; ++n)
        store.enqueue(intake());
    for (const pid_t pid : children) {
        int status = 0;
        // Both children must have finished before the entries are counted.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto entries = store.entries(scope);
    // Three writers with 15 shares each. A load and a rewrite that overlapped with another
    // writer's would lose entries and lower the count.
    EXPECT_EQ(entries.size(), 45u);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const auto& x, const auto& y) { return Uuid::text(x.id) < Uuid::text(y.id); }));
}

}  // namespace
}  // namespace pellora
