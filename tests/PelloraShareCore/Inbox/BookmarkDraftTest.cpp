/*
 * Follows a shared page from payload to bookmark draft: which source text is kept, which title is
 * chosen, how the draft comes through JSON and when two save outcomes are equal. A payload goes
 * into the preparation service, which stamps the draft with a new ID and the time of the clock it
 * was built with, either directly or through an awaited task. A manual clock makes the expected
 * times exact.
 */
#include "PelloraShareCore/Inbox/BookmarkDraft.h"

#include "PelloraShareCore/Inbox/BookmarkSourceRetentionPolicy.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(BookmarkSourceRetentionPolicy, KeepsAtMost8000Characters)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    EXPECT_EQ(BookmarkSourceRetentionPolicy::retained(std::nullopt), std::nullopt);
    // Text of whitespace alone counts as absent, but leading spaces before real text are kept, as
    // the last check shows.
    EXPECT_EQ(BookmarkSourceRetentionPolicy::retained(QStringLiteral(" \n\t")), std::nullopt);
    EXPECT_EQ(BookmarkSourceRetentionPolicy::retained(QString(8000, u'a'))->size(), 8000);
    EXPECT_EQ(BookmarkSourceRetentionPolicy::retained(QString(8001, u'a'))->size(), 8000);
    // The emoji is a surrogate pair, so this string has a size() of 16000 and still comes back
    // whole: the limit counts characters, not UTF-16 units.
    EXPECT_EQ(BookmarkSourceRetentionPolicy::retained(emoji.repeated(8000)), emoji.repeated(8000));
    EXPECT_EQ(BookmarkSourceRetentionPolicy::retained(QStringLiteral("   text")), QStringLiteral("   text"));
}

TEST(BookmarkDraft, PreparationAndJson)
{
    SharedItemPayload payload;
    payload.urlString = QStringLiteral("https://Example.com/a");
    payload.title = QStringLiteral("  Given ");
    // The blank third text is passed over when the preview is chosen, so previewText() gives
    // "About".
    payload.capture = SharedPageCapture(std::nullopt, std::nullopt, QStringLiteral("   "), QStringLiteral("About"),
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
    ManualClock clock{Date{800000000}};
    const BookmarkDraftPreparationService service(clock);
    const BookmarkDraft draft = service.prepare(payload);
    EXPECT_EQ(draft.title, QStringLiteral("Given"));
    EXPECT_EQ(draft.createdAt, Date{800000000});
    // The service reads the clock at each prepare, not when it is built: 800000000 + 5 gives
    // 800000005.
    clock.advance(5);
    EXPECT_EQ(service.prepare(payload).createdAt, Date{800000005});
    EXPECT_NE(service.prepare(payload).id, draft.id);
    EXPECT_EQ(draft.previewText(), QStringLiteral("About"));
    // With no title the host stands in, its case kept; a string without a host is used whole.
    payload.title.reset();
    EXPECT_EQ(service.prepare(payload).title, QStringLiteral("Example.com"));
    payload.urlString = QStringLiteral("just words");
    EXPECT_EQ(service.prepare(payload).title, QStringLiteral("just words"));

    BookmarkDraft bare;
    bare.id = QUuid::createUuid();
    bare.urlString = QStringLiteral("https://e.com/");
    bare.title = QStringLiteral("T");
    const QByteArray bytes = Json::encode(bare, {.sortedKeys = true});
    // Unset optionals are left out of the JSON, while inputContext is written though nothing set
    // it here.
    EXPECT_FALSE(bytes.contains("createdAt") || bytes.contains("sourceText") || bytes.contains("\"capture\""));
    EXPECT_TRUE(bytes.contains("\"inputContext\""));
    EXPECT_EQ(Json::decode<BookmarkDraft>(bytes), bare);
    JsonValue document = Json::parse(bytes);
    // An array in place of the context decodes to unknown instead of failing the whole draft.
    document["inputContext"] = JsonValue::array({1});
    const QByteArray wrongContext = Json::write(document);
    EXPECT_EQ(Json::decode<BookmarkDraft>(wrongContext).inputContext, SharedInputContext::unknown);
    EXPECT_THROW(Json::decode<BookmarkDraft>(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","urlString":"u"})"),
                 DecodingError);

    EXPECT_NE(BookmarkDraftSaveOutcome::created(bare.id), BookmarkDraftSaveOutcome::returnedToUnread(bare.id));
    EXPECT_EQ(BookmarkDraftSaveOutcome::returnedToUnread(bare.id).bookmarkID(), bare.id);
}

TEST(BookmarkDraft, PreparesOnAWorkerThreadAndReleasesThePayloadOnce)
{
    const ManualClock clock{Date{800000000}};
    const BookmarkDraftPreparationService service(clock);
    SharedItemPayload payload;
    // Joining strings at run time gives each text its own counted heap buffer; a bare literal
    // points at static data and would show nothing about releases.
    payload.urlString = QStringLiteral("https://example.com/") + QString(200, u'a');
    payload.title = QStringLiteral("Title ") + QString(200, u'b');
    payload.sourceText = QStringLiteral("Text ") + QString(200, u'c');
    // Copying shares the buffers, so each count is 2. One release too many by the worker would
    // bring it to 1, and isDetached() would turn true.
    const SharedItemPayload kept = payload;
    {
        // The inner scope destroys the draft before the checks, so its references cannot hide a
        // missing one.
        const BookmarkDraft draft = test::awaitTask(service.prepareAsync(payload));
        EXPECT_EQ(draft.urlString, kept.urlString);
        EXPECT_EQ(draft.title, kept.title);
        EXPECT_EQ(draft.createdAt, Date{800000000});
    }
    // `payload` and `kept` still share every text: the copies handed to the worker were each released once.
    EXPECT_FALSE(kept.urlString.isDetached());
    EXPECT_FALSE(kept.title->isDetached());
    EXPECT_FALSE(kept.sourceText->isDetached());
}

}  // namespace
}  // namespace pellora
