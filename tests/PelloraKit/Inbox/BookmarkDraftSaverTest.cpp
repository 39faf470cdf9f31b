/*
 * Checks how a BookmarkDraftSaver turns a shared draft into a bookmark, against an SQLite
 * repository and a clock the tests can set. A draft for a new link adds a bookmark and records its
 * id in the shared save signal, while a draft whose link is already stored turns that bookmark
 * back to unread and records nothing. A second entry point, returnToUnread, starts from a bookmark
 * id and adds a bookmark when neither id nor link is known. The tests drive both through one
 * fixture, then read the repository and consume the signal to see what was left behind.
 */
#include "PelloraKit/Inbox/BookmarkDraftSaver.h"

#include "PelloraKit/Extraction/SharedPageCaptureAdoption.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/fixtures/PelloraKit/ExtractionTextFixtures.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThrownError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::inboxDraft;

// Address, title, image and icon are fixed, so a test varies only the text and its blocks, which
// decide whether the capture can be adopted as the article.
SharedPageCapture captureWith(std::optional<QString> text, std::vector<QString> blocks = {})
{
    return SharedPageCapture(QStringLiteral("https://example.com/a"), std::nullopt, QStringLiteral("Captured"),
                             std::nullopt, std::nullopt, QStringLiteral("https://example.com/i.png"),
                             QStringLiteral("https://example.com/f.ico"), std::nullopt, std::move(text),
                             std::move(blocks));
}

SharedPageCapture adoptableCapture()
{
    // Ten different paragraphs are joined without a separator into the article text, and the same
    // ten are passed as blocks, so text and blocks agree. Tests that need an adopted capture
    // depend on this being enough.
    std::vector<QString> paragraphs;
    QString article;
    for (int i = 0; i < 10; ++i) {
        paragraphs.push_back(test::prose(250, i + 1));
        article += paragraphs.back();
    }
    return captureWith(article, paragraphs);
}

// Members are built in the order they are declared, and later ones use earlier ones: the
// repository needs the library, the signal needs the defaults, and the saver needs both repository
// and signal. Reordering them would hand over objects that do not exist yet.
struct DraftSaverTest : ::testing::Test {
    test::LibraryFixture library;
    std::shared_ptr<SqliteBookmarkRepository> repository
        = std::make_shared<SqliteBookmarkRepository>(library.context, library.clock);
    test::ScratchDirectory scratch;
    std::shared_ptr<TypedDefaults> defaults = std::make_shared<TypedDefaults>(scratch.file("group.json"));
    std::shared_ptr<SharedSaveSignal> signal = std::make_shared<SharedSaveSignal>(defaults, library.clock);
    BookmarkDraftSaver saver{repository, signal, library.clock};

    // Stores a bookmark that is already read, with a read date of 5, so a test can see whether a
    // save turned it back to unread and whether readAt survived. A null id is replaced by a random
    // one; tests that depend on ids pass their own.
    std::shared_ptr<Bookmark> stored(const QString& url, Date created, std::optional<Date> arrived = std::nullopt,
                                     QUuid id = QUuid())
    {
        auto bookmark = library.bookmark({.id = id.isNull() ? Uuid::random() : id,
                                          .urlString = url,
                                          .title = QStringLiteral("Stored"),
                                          .isRead = true,
                                          .readAt = Date(5),
                                          .arrivedAt = arrived,
                                          .createdAt = created});
        library.context.save();
        return bookmark;
    }
    // Reads through a fresh signal object on the same defaults, so the answer comes from what was
    // stored and not from the state of the saver's own object. Consuming takes the id away, so a
    // second call reports only what was recorded since the first.
    std::optional<QUuid> signalled() { return SharedSaveSignal(defaults, library.clock).consumeBookmarkID(); }
};

TEST_F(DraftSaverTest, ANewBookmarkFromAnAdoptableCapture)
{
    BookmarkDraft draft = inboxDraft("https://example.com/new", "New");
    draft.capture = adoptableCapture();
    // The draft carries its own text beside the capture so that the test can tell which one wins:
    // with an adopted capture, the extracted text is stored and this text is not.
    draft.sourceText = QStringLiteral("shared text");
    draft.inputContext = {SharedInputOrigin::webPageCapture, PageCaptureLoadState::decoded, DiagnosticSizeBucket::long_,
                          DiagnosticCountBucket::many, SharedCaptureFeatures::fromRawValue(31)};

    EXPECT_EQ(saver.save(draft), BookmarkDraftSaveOutcome::created(draft.id));
    const auto bookmark = repository->bookmark(draft.id);
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(bookmark->title(), "New");
    // The expected text is computed with the same extraction the capture goes through, so this
    // checks where the text comes from and not how it is cleaned up.
    EXPECT_EQ(bookmark->sourceText(), SharedPageCaptureAdoption::extractedContent(*draft.capture).sourceText);
    EXPECT_EQ(bookmark->extractionPolicyVersion(), 7);
    EXPECT_EQ(bookmark->processingProfileRaw(), "standardArticle");
    EXPECT_EQ(bookmark->imageURL(), "https://example.com/i.png");
    EXPECT_EQ(bookmark->faviconURL(), "https://example.com/f.ico");
    EXPECT_EQ(bookmark->captureDispositionRaw(), "adopted");
    EXPECT_EQ(bookmark->inputOriginRaw(), "webPageCapture");
    EXPECT_EQ(bookmark->captureTextSizeRaw(), "long");
    EXPECT_EQ(bookmark->captureBlockCountRaw(), "many");
    EXPECT_EQ(bookmark->captureFeatureFlagsRaw(), 31);
    EXPECT_EQ(bookmark->processingStatusRaw(), "pending");
    EXPECT_EQ(bookmark->createdAt(), *draft.createdAt);
    EXPECT_EQ(bookmark->createdTimeZoneIdentifier(), "Europe/Paris");
    // An arrival date is set only when an existing bookmark is returned to unread, so a newly
    // added one has none.
    EXPECT_FALSE(bookmark->arrivedAt());
    EXPECT_EQ(bookmark->tags(), QList<std::shared_ptr<Tag>>{});
    EXPECT_EQ(bookmark->companionAutomaticEligible(), true);
    EXPECT_EQ(signalled(), draft.id);
}

// When the capture's text is not enough, the draft's own text is stored and no extraction version
// or profile is set, but the image address is still taken from the capture.
TEST_F(DraftSaverTest, ANonAdoptableCaptureGivesImagesOnly)
{
    BookmarkDraft draft = inboxDraft("https://example.com/thin");
    draft.capture = captureWith(QStringLiteral("too short"));
    draft.sourceText = QStringLiteral("own text");
    // Without a creation date in the draft, the saver falls back to the clock, which is set below
    // to 812345678 so that the value can be recognised.
    draft.createdAt.reset();
    draft.inputContext.captureLoadState = PageCaptureLoadState::decoded;
    // A raw value of 32 leaves the stored flags empty, whereas the 31 of the test above is stored
    // unchanged.
    draft.inputContext.captureFeatures = SharedCaptureFeatures::withRawValue(32);
    library.clock.setNow(Date(812345678));
    saver.save(draft);
    const auto bookmark = repository->bookmark(draft.id);
    EXPECT_EQ(bookmark->sourceText(), "own text");
    EXPECT_EQ(bookmark->imageURL(), "https://example.com/i.png");
    EXPECT_FALSE(bookmark->extractionPolicyVersion());
    EXPECT_FALSE(bookmark->processingProfileRaw());
    EXPECT_EQ(bookmark->captureDispositionRaw(), "insufficientThenFetched");
    EXPECT_FALSE(bookmark->captureFeatureFlagsRaw());
    EXPECT_EQ(bookmark->createdAt(), Date(812345678));

    // This draft has no capture at all, yet its load state says decoded. The disposition is the
    // same as for the thin capture, so a missing capture is handled like an insufficient one in
    // that state.
    BookmarkDraft uncaptured = inboxDraft("https://example.com/uncaptured");
    uncaptured.inputContext.captureLoadState = PageCaptureLoadState::decoded;
    saver.save(uncaptured);
    EXPECT_EQ(repository->bookmark(uncaptured.id)->captureDispositionRaw(), "insufficientThenFetched");
}

// Case of the host, a trailing slash, a fragment and a utm_source parameter make no difference to
// the match, so the draft fits both bookmarks for /m. The one that arrived last wins: 400 beats
// 300. Only that one changes, and the other stays read.
TEST_F(DraftSaverTest, AURLMatchReturnsTheLatestBookmarkToUnreadAndKeepsWhatItHas)
{
    const auto older = stored("https://example.com/m", Date(100), Date(300));
    const auto latest = stored("https://EXAMPLE.com/m/#frag", Date(200), Date(400));
    latest->setImageURL(QStringLiteral("https://example.com/own.png"));
    library.context.save();
    // Created later than both matches but stored under another link, so choosing simply the newest
    // bookmark in the library would fail here.
    stored("https://example.com/other", Date(900));
    library.clock.setNow(Date(850000000));

    BookmarkDraft draft = inboxDraft("https://example.com/m?utm_source=x", "Ignored title");
    draft.capture = captureWith(QStringLiteral("short"));
    EXPECT_EQ(saver.save(draft), BookmarkDraftSaveOutcome::returnedToUnread(latest->id()));
    EXPECT_FALSE(latest->isRead());
    // Returning to unread clears the read flag but keeps the old read date; the arrival date is
    // what moves to the current time.
    EXPECT_EQ(latest->readAt(), Date(5));
    EXPECT_EQ(latest->arrivedAt(), Date(850000000));
    EXPECT_EQ(latest->title(), "Stored");
    // The capture fills only what is empty: the bookmark's own image stays, while the missing icon
    // is taken from the capture. The title is kept as well, even though the draft brings another.
    EXPECT_EQ(latest->imageURL(), "https://example.com/own.png");
    EXPECT_EQ(latest->faviconURL(), "https://example.com/f.ico");
    EXPECT_EQ(latest->captureDispositionRaw(), "absent");
    EXPECT_TRUE(older->isRead());
    EXPECT_EQ(repository->fetchBookmarks().size(), 3);
    EXPECT_FALSE(signalled());
}

// Matches are ranked by arrival, then creation, then the text of the id, with the greater value
// winning each time. In the first pair both arrived at 500, so creation date 200 beats 100
// although its id starts with 0 and the other with F. In the second pair the dates are equal too,
// and 0B beats 0A.
TEST_F(DraftSaverTest, TiesBetweenMatchesFallToCreationThenIdText)
{
    const auto low
        = stored("https://example.com/t", Date(100), Date(500), *Uuid::parse(u"FFFFFFFF-0000-4000-8000-000000000000"));
    const auto createdLater
        = stored("https://example.com/t", Date(200), Date(500), *Uuid::parse(u"00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(saver.save(inboxDraft("https://example.com/t")).bookmarkID(), createdLater->id());

    const auto a = stored("https://example.com/u", Date(100), std::nullopt,
                          *Uuid::parse(u"0A000000-0000-4000-8000-000000000000"));
    const auto b = stored("https://example.com/u", Date(100), std::nullopt,
                          *Uuid::parse(u"0B000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(saver.save(inboxDraft("https://example.com/u")).bookmarkID(), b->id());
    EXPECT_TRUE(low->isRead());
    EXPECT_TRUE(a->isRead());
}

// A save looks for the link first and the id second, while returnToUnread looks for the id first.
// One draft that points to two different bookmarks makes the difference visible: the save yields y
// and the return yields x.
TEST_F(DraftSaverTest, TheTwoLookupsRunInOppositeOrder)
{
    // X has the draft's id, Y its link.
    const QUuid draftID = Uuid::random();
    const auto x = stored("https://example.com/x", Date(100), std::nullopt, draftID);
    const auto y = stored("https://example.com/y", Date(100));
    BookmarkDraft draft = inboxDraft("https://example.com/y", "D", draftID);
    draft.capture = captureWith(QStringLiteral("short"));

    EXPECT_EQ(saver.save(draft, *repository), y);
    EXPECT_EQ(saver.returnToUnread(x->id(), "https://example.com/y", draft, *repository, std::nullopt), x);
    // The return-to-unread path fills images; the save's id path does not.
    EXPECT_EQ(x->imageURL(), "https://example.com/i.png");
    // No stored link fits the next draft, so the save falls through to its id and reaches z. It
    // marks z unread but reports the outcome as created, although the bookmark was there before.
    const auto z = stored("https://example.com/z", Date(100));
    BookmarkDraft byID = inboxDraft("https://example.com/elsewhere", "D", z->id());
    byID.capture = draft.capture;
    EXPECT_EQ(saver.save(byID), BookmarkDraftSaveOutcome::created(z->id()));
    EXPECT_FALSE(z->imageURL());
    EXPECT_FALSE(z->isRead());
}

// With no draft, the new bookmark is built from the request alone: its id, its address and the
// date passed in, with an empty title and no capture details. Like any added bookmark here, it
// starts as pending and is signalled.
TEST_F(DraftSaverTest, AReturnToUnreadOfAnUnknownBookmarkAddsIt)
{
    const QUuid id = Uuid::random();
    const auto added = saver.returnToUnread(id, "https://example.com/gone", std::nullopt, *repository, Date(777));
    EXPECT_EQ(added->id(), id);
    EXPECT_EQ(added->title(), "");
    EXPECT_EQ(added->createdAt(), Date(777));
    EXPECT_EQ(added->processingStatusRaw(), "pending");
    EXPECT_FALSE(added->inputOriginRaw() || added->captureDispositionRaw() || added->processingProfileRaw());
    EXPECT_EQ(signalled(), id);

    // With a draft: the draft's address and title, the request's id.
    BookmarkDraft draft = inboxDraft("https://example.com/drafted", "Drafted");
    // Neither the draft nor the call gives a date now, so the creation date comes from the clock.
    draft.createdAt.reset();
    const QUuid other = Uuid::random();
    EXPECT_EQ(saver.returnToUnread(other, "https://example.com/request", draft), other);
    const auto fromDraft = repository->bookmark(other);
    EXPECT_EQ(fromDraft->urlString(), "https://example.com/drafted");
    EXPECT_EQ(fromDraft->createdAt(), library.clock.now());
}

// Both entry points throw when the saver was built without a repository, and they do so before the
// signal is recorded.
TEST_F(DraftSaverTest, WithoutARepositoryNothingIsTouched)
{
    BookmarkDraftSaver bare(nullptr, signal, library.clock);
    EXPECT_TRUE(test::thrownError<BookmarkDraftSaverError>([&] { bare.save(inboxDraft("https://example.com/n")); }));
    EXPECT_TRUE(test::thrownError<BookmarkDraftSaverError>(
        [&] { bare.returnToUnread(Uuid::random(), "https://example.com/n", std::nullopt); }));
    EXPECT_TRUE(repository->fetchBookmarks().isEmpty());
    EXPECT_FALSE(signalled());
}

// The signal may be recorded only after the library save has succeeded. Otherwise it would name a
// bookmark that was never stored.
TEST_F(DraftSaverTest, AFailedSaveIsNotSignalled)
{
    auto failing = std::make_shared<SqliteBookmarkRepository>(
        library.context, library.clock, SqliteBookmarkRepository::Dependencies{library.save(), {}});
    library.failSaves = true;
    BookmarkDraftSaver saving(failing, signal, library.clock);
    EXPECT_TRUE(test::thrownError<test::SaveFailure>([&] { saving.save(inboxDraft("https://example.com/f")); }));
    EXPECT_FALSE(signalled());
}

}  // namespace
}  // namespace pellora
