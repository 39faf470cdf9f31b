/*
 * Connects a session to the library through three hooks: one run before a bookmark is deleted, one
 * when its text is ready, and one that prepares the merge of duplicates. The tests install or call
 * each hook and then look at the session's hand-off store, outbox, delivery task and aliases.
 * Hooks can also be built from a weak pointer, and once the session is gone they do nothing and
 * let a merge proceed. A merge deferred by the primary is tried again from its merge-ready
 * callback, which a completed round sets off.
 */
#include "PelloraMac/Session/CompanionSessionHooks.h"

#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include "PelloraKit/CompanionIntake/CompanionArticlePolicy.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"

namespace pellora::test {
namespace {

const QString link = QStringLiteral("https://example.com/articles/one");

class CompanionSessionHooksTest : public SessionFixture {
public:
    const Date since = Date(T - 3600);

    // Phone D with automatic intake on since `since`, its control cached after one round.
    std::shared_ptr<CompanionSession> automaticPhone(std::shared_ptr<BookmarkRepository> kept)
    {
        connector->transport(phoneD).put(CompanionRecord(intakeAdmittingControl(since)));
        CompanionSession::Options options;
        // May be null, which gives a session that cannot save bookmarks.
        options.repository = std::move(kept);
        options.intakeStore = SharedCompanionStore(companion() + QStringLiteral("/") + Uuid::text(phoneD)
                                                   + QStringLiteral("/IntakeOutbox"));
        options.clientDeviceIDOverride = phoneD;
        const auto session = keep(CompanionSession::create(environment, std::move(options)));
        round(*session);
        EXPECT_TRUE(session->cache().control);
        // Set after the round that fetched the control; later passes then leave the zone and the
        // queued submits alone.
        connector->syncScripts[phoneD].skipPass = true;
        return session;
    }
    // A bookmark made in the automatic period whose text is ready, saved in the library.
    std::shared_ptr<Bookmark> readyBookmark(const QString& url = link)
    {
        auto bookmark = Bookmark::make({.urlString = url,
                                        .title = QStringLiteral("Title"),
                                        .sourceText = QString(400, QLatin1Char('a')),
                                        .extractionPolicyVersion = CompanionArticlePolicy::policyVersion,
                                        .createdAt = Date(T - 100)});
        // No fingerprint is stored here, so it is left to sourceReady to record one.
        bookmark->setCompanionAutomaticEligible(true);
        repository->save(bookmark);
        return bookmark;
    }
};

TEST_F(CompanionSessionHooksTest, TheDeleteHookDropsTheBookmarksHandOffsBeforeTheDeletion)
{
    const auto session = automaticPhone(repository);
    const auto bookmark = readyBookmark();
    session->sourceReady(bookmark);
    const auto store = session->handoffStore(session->binding()->scope);
    ASSERT_EQ(store->entries().size(), 1u);

    // Installed after the hand-off was recorded, so the deletion below is what empties the store.
    repository->willDelete = CompanionSessionHooks::willDelete(session);
    repository->deleteBookmark(bookmark);
    EXPECT_TRUE(store->entries().empty());
    EXPECT_FALSE(repository->bookmark(bookmark->id()));
}

TEST_F(CompanionSessionHooksTest, TheSourceReadyHookRecordsTheHandOffThenStartsItsDelivery)
{
    const auto session = automaticPhone(repository);
    const CompanionSessionHooks::SourceReady hook = CompanionSessionHooks::sourceReady(session);
    const auto bookmark = readyBookmark();
    // Waiting for the hook covers recording the entry and starting the delivery. The delivery is a
    // task of its own and has to be awaited separately before the outbox is read.
    run(hook(bookmark));
    ASSERT_TRUE(session->sourceDeliveryTask()) << "started once the hand-off was recorded";
    awaitTask(session->sourceDeliveryTask()->finished());
    ASSERT_FALSE(session->pending().empty());
    const auto* submit = session->pending().back().command.asSubmit();
    ASSERT_TRUE(submit);
    EXPECT_EQ(submit->job.bookmarkID, bookmark->id()) << "the delivery task queued the hand-off";
}

TEST_F(CompanionSessionHooksTest, ASourceReadyFailureReachesTheHookAndStartsNoDelivery)
{
    // Without a repository the recorded fingerprint cannot be saved.
    const auto session = automaticPhone(nullptr);
    // Saved through the fixture's repository; the session itself has none.
    const auto bookmark = readyBookmark();
    const std::exception_ptr thrown = thrownBy([&] { run(CompanionSessionHooks::sourceReady(session)(bookmark)); });
    // The hook passes the failure on as a cancellation, and the missing delivery task shows that
    // it stopped before the start of delivery.
    EXPECT_TRUE(isCancellation(thrown));
    EXPECT_FALSE(session->sourceDeliveryTask());
}

TEST_F(CompanionSessionHooksTest, HooksOfAGoneSessionDoNothingAndLetTheMergeGoOn)
{
    std::weak_ptr<CompanionSession> gone;
    {
        CompanionSession::Options options;
        options.repository = repository;
        // Created without keep(), whose reference would hold the session alive; leaving this block
        // destroys it.
        const auto session = CompanionSession::create(environment, std::move(options));
        gone = session;
    }
    ASSERT_TRUE(gone.expired());
    EXPECT_NO_THROW(CompanionSessionHooks::willDelete(gone)(Uuid::random()));
    EXPECT_NO_THROW(run(CompanionSessionHooks::sourceReady(gone)(readyBookmark())));
    SyncedBookmarkMergeResult result;
    result.survivingID = Uuid::random();
    // True tells the consolidator to go ahead. Refusing here would block the merge for good, as no
    // session is left to release it.
    EXPECT_TRUE(CompanionSessionHooks::prepareCompanionMerge(gone)(result, {}));
}

TEST_F(CompanionSessionHooksTest, TheConsolidatorSkipsADeferredGroupAndMergesItWhenThePrimaryReleasesIt)
{
    const auto main = primary();
    auto first = readyBookmark();
    first->setCompanionInputFingerprint(QStringLiteral("fp-first"));
    repository->save(first);
    // The address differs from the first just by its query parameter, and the merge below treats
    // the two as duplicates. Distinct fingerprints make them two different companion inputs.
    auto duplicate = readyBookmark(link + QStringLiteral("?utm_source=feed"));
    duplicate->setCompanionInputFingerprint(QStringLiteral("fp-second"));
    repository->save(duplicate);
    ASSERT_EQ(repository->fetchBookmarks().size(), 2);

    SyncedDuplicateConsolidator consolidator(*repository, library.context,
                                             CompanionSessionHooks::prepareCompanionMerge(main));
    // The hook holds the group back, so nothing is merged and both bookmarks stay until the
    // primary is ready.
    EXPECT_EQ(consolidator.consolidateBookmarks(), 0) << "deferred: no round has completed";
    EXPECT_TRUE(main->hasDeferredMerge());
    EXPECT_EQ(repository->fetchBookmarks().size(), 2);

    // Starts at -1 so that a callback that did not run can be told from one that merged nothing.
    qint64 merged = -1;
    // Has to be set before the round, since the callback fires in the course of it.
    main->setOnMergeReady([&] { merged = consolidator.consolidateBookmarks(); });
    round(*main);
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(repository->fetchBookmarks().size(), 1);
    // One of two bookmarks was merged away, so one alias remains, and it points at the survivor.
    ASSERT_EQ(main->binding()->aliases->entries().size(), 1u);
    EXPECT_EQ(main->binding()->aliases->entries().front().canonicalID, repository->fetchBookmarks().front()->id());
}

}  // namespace
}  // namespace pellora::test
