/*
 * Exercises how a companion session reacts when duplicate bookmarks are merged into one survivor.
 * A test builds a group of records, derives the merge result from it with mergeOf, and hands both
 * to applyBookmarkMerge, whose return value tells whether the merge was applied or has to be
 * offered again. A primary needs a completed round first and holds an earlier merge back, while a
 * preview applies it at once. The remaining checks follow the alias list, the summary snapshot and
 * the intake entries, which have to lead from the discarded bookmark to the survivor afterwards.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include <QDir>

namespace pellora::test {
namespace {

const QUuid survivor = uuid("5A5A5A5A-0000-4000-8000-00000000005A");
const QUuid discarded = uuid("D1D1D1D1-0000-4000-8000-0000000000D1");
const QUuid mergedEarlier = uuid("E1E1E1E1-0000-4000-8000-0000000000E1");

// The records share one address, so they read as duplicates of the same article. A fingerprint
// marks a bookmark as sent to the companion, and leaving it out means never sent.
SyncedBookmarkRecord recordOf(const QUuid& id, std::optional<QString> fingerprint = std::nullopt)
{
    SyncedBookmarkRecord record;
    record.id = id;
    record.urlString = QStringLiteral("https://example.com/article");
    record.companionInputFingerprint = std::move(fingerprint);
    return record;
}

// The group must not be empty, because the merged record starts as a copy of the first one and
// then takes the survivor's id. The survivor itself is kept out of discardedIDs, so {survivor,
// discarded} yields one discarded id.
SyncedBookmarkMergeResult mergeOf(const QList<SyncedBookmarkRecord>& records)
{
    SyncedBookmarkMergeResult result;
    result.survivingID = survivor;
    for (const SyncedBookmarkRecord& record : records) {
        if (record.id != survivor)
            result.discardedIDs.append(record.id);
    }
    result.merged = records.front();
    result.merged.id = survivor;
    return result;
}

class CompanionSessionMergeTest : public SessionFixture {};

TEST_F(CompanionSessionMergeTest, AMergeBeforeTheFirstRoundWaitsForThePrimarysNextRound)
{
    const auto main = primary();
    connector->clients = {registered(phoneD)};
    const QList<SyncedBookmarkRecord> group{recordOf(survivor), recordOf(discarded, QStringLiteral("fp-d"))};

    // The values are captured inside the callback, since what matters is the state at the moment
    // of release; after the round the phone has already made its pass.
    struct Call {
        CompanionConnectionState state;
        int phonePasses;
        bool mergedAgain;
    };
    std::vector<Call> calls;
    main->setOnMergeReady([&] {
        // As the store-sync reconciliation does: it offers the group again at once.
        calls.push_back({main->connectionState(), connector->syncScripts[phoneD].passes,
                         main->applyBookmarkMerge(mergeOf(group), group)});
    });

    EXPECT_FALSE(main->applyBookmarkMerge(mergeOf(group), group)) << "no store stack";
    EXPECT_TRUE(main->hasDeferredMerge());
    // This builds the store stack without running a round, which separates the two reasons for
    // refusing: first no stack at all, then a stack whose first round has not completed.
    run(main->ensureBinding());
    EXPECT_FALSE(main->applyBookmarkMerge(mergeOf(group), group)) << "a store stack, no completed round";
    EXPECT_TRUE(calls.empty());

    // The round releases the held merge once the primary is connected and before it turns to the
    // phone, so the callback sees 0 phone passes where the check after the round sees 1.
    round(*main);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].state, CompanionConnectionState::connected);
    EXPECT_EQ(calls[0].phonePasses, 0) << "before any phone round";
    EXPECT_TRUE(calls[0].mergedAgain);
    EXPECT_FALSE(main->hasDeferredMerge());
    EXPECT_EQ(connector->syncScripts[phoneD].passes, 1);
    ASSERT_EQ(main->binding()->aliases->entries().size(), 1u);
    EXPECT_EQ(main->binding()->aliases->entries().front().sourceID, discarded);

    // With a round completed, the same group is accepted directly and nothing is deferred, so the
    // second round must not call the callback again.
    EXPECT_TRUE(main->applyBookmarkMerge(mergeOf(group), group));
    round(*main);
    EXPECT_EQ(calls.size(), 1u) << "released once";
}

TEST_F(CompanionSessionMergeTest, APreviewMergesAtOnce)
{
    CompanionSession::Options options;
    options.repository = repository;
    options.isPreview = true;
    const auto preview = keep(CompanionSession::create(environment, std::move(options)));
    const QList<SyncedBookmarkRecord> group{recordOf(survivor), recordOf(discarded)};
    EXPECT_TRUE(preview->applyBookmarkMerge(mergeOf(group), group));
    EXPECT_FALSE(preview->hasDeferredMerge());
}

TEST_F(CompanionSessionMergeTest, TheAliasesFollowTheSurvivorOnlyWhenTheGroupTouchedTheCompanion)
{
    struct Example {
        const char* name;
        QList<SyncedBookmarkRecord> group;
        std::vector<CompanionBookmarkAlias> before;
        std::vector<std::pair<QUuid, QString>> after;  // source → fingerprint, all under the survivor
        bool recorded;
    };
    // An alias left by an earlier merge: mergedEarlier is the source and discarded its canonical.
    // When discarded is merged away in turn, the alias has to move to the survivor and keep its
    // source and fingerprint.
    const CompanionBookmarkAlias earlier{discarded,    mergedEarlier, QStringLiteral("fp-e"),
                                         std::nullopt, std::nullopt,  std::nullopt};
    // Recording and aliases are separate outcomes. When just the survivor was sent, the merge is
    // recorded and the snapshot rebuilt, yet no alias appears, because no discarded id was known
    // to the companion.
    const std::vector<Example> examples{
        {"never sent, no aliases", {recordOf(survivor), recordOf(discarded)}, {}, {}, false},
        {"the discarded bookmark was sent",
         {recordOf(survivor), recordOf(discarded, QStringLiteral("fp-d"))},
         {},
         {{discarded, QStringLiteral("fp-d")}},
         true},
        {"only the survivor was sent", {recordOf(survivor, QStringLiteral("fp-s")), recordOf(discarded)}, {}, {}, true},
        {"a member is the canonical of an earlier merge",
         {recordOf(survivor), recordOf(discarded)},
         {earlier},
         {{mergedEarlier, QStringLiteral("fp-e")}},
         true},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        // The connector and the companion directory are cleared together, so that aliases stored
        // by one example cannot turn up in the next.
        connector->reset();
        QDir(companion()).removeRecursively();
        const auto main = primary();
        round(*main);
        ASSERT_TRUE(main->lastSync());
        const auto aliases = main->binding()->aliases;
        if (!example.before.empty())
            aliases->persist(example.before);
        // Counting begins after the round and the seeded aliases, so the expected 0 or 1 covers
        // the merge alone.
        const int* rebuilt = countSignal(*main, &CompanionSession::summarySnapshotChanged);

        EXPECT_TRUE(main->applyBookmarkMerge(mergeOf(example.group), example.group));
        std::vector<std::pair<QUuid, QString>> found;
        for (const CompanionBookmarkAlias& alias : aliases->entries()) {
            EXPECT_EQ(alias.canonicalID, survivor);
            found.emplace_back(alias.sourceID, alias.fingerprint);
        }
        // The order of the entries is not part of the contract, so the pairs are sorted before
        // they are compared.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, example.after);
        EXPECT_EQ(*rebuilt, example.recorded ? 1 : 0) << "the snapshot is rebuilt after recording";
        EXPECT_EQ(main->summarySnapshot().aliases.contains(survivor), !example.after.empty());
    }
}

TEST_F(CompanionSessionMergeTest, TheDiscardedBookmarksAppGroupEntriesFollowTheSurvivor)
{
    const auto session = phone(phoneD);
    round(*session);
    const Date since = Date(T - 3600);
    // As the intake coordinator imports a shared request of the discarded bookmark.
    session->intakeStore()->enqueueImported(
        ShareCompanionIntake(Uuid::random(), discarded, QStringLiteral("https://example.com/article"),
                             QStringLiteral("Shared"), std::nullopt, Date(T - 60), session->binding()->scope, since, 1),
        discarded);
    // Neither record carries a fingerprint here; the link to the companion is the imported intake
    // entry alone.
    const QList<SyncedBookmarkRecord> group{recordOf(survivor), recordOf(discarded)};

    EXPECT_TRUE(session->applyBookmarkMerge(mergeOf(group), group));
    ASSERT_EQ(session->intakeEntries().size(), 1u);
    // The entry keeps the bookmark it was made for, and its canonical id alone moves to the
    // survivor. That is how requestID finds the shared request under the survivor.
    EXPECT_EQ(session->intakeEntries().front().bookmarkID, discarded);
    EXPECT_EQ(session->intakeEntries().front().canonicalID, survivor);
    EXPECT_EQ(session->summarySnapshot().intakeEntries, session->intakeEntries());
    EXPECT_EQ(session->requestID(survivor), session->intakeEntries().front().id)
        << "the survivor now stands for the shared request";
}

}  // namespace
}  // namespace pellora::test
