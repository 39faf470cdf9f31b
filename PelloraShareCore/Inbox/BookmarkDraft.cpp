/*
 * Builds, compares and serialises bookmark drafts and supplies the asynchronous forms of saving
 * and preparing them. Preparation turns a parsed payload into a draft with a fresh id, which a
 * saver then stores. The two asynchronous paths go opposite ways: preparing moves to a worker,
 * saving moves to the main thread.
 */
#include "PelloraShareCore/Inbox/BookmarkDraft.h"

#include "PelloraShareCore/Inbox/BookmarkSourceRetentionPolicy.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QTimeZone>

namespace pellora {

BookmarkDraft BookmarkDraft::applyingSourceRetention() const
{
    BookmarkDraft copy = *this;
    copy.sourceText = BookmarkSourceRetentionPolicy::retained(sourceText);
    return copy;
}

std::optional<QString> BookmarkDraft::previewText() const
{
    // Trimming only decides whether the text is blank; the text is returned with its surrounding
    // whitespace. Blank text and no capture give nullopt.
    if (sourceText && !Text::trimmed(*sourceText).isEmpty())
        return sourceText;
    return capture ? capture->pageDescription() : std::nullopt;
}

JsonValue BookmarkDraft::toJson() const
{
    return JsonObjectBuilder()
        .set("id", id)
        .set("urlString", urlString)
        .set("title", title)
        .set("createdAt", createdAt)
        .set("createdTimeZoneIdentifier", createdTimeZoneIdentifier)
        .set("sourceText", sourceText)
        .set("capture", capture)
        .set("companionIntake", companionIntake)
        .set("inputContext", inputContext)
        .build();
}

BookmarkDraft BookmarkDraft::fromJson(const JsonReader& in)
{
    BookmarkDraft draft;
    draft.id = in.required<QUuid>("id");
    draft.urlString = in.required<QString>("urlString");
    draft.title = in.required<QString>("title");
    draft.createdAt = in.optional<Date>("createdAt");
    draft.createdTimeZoneIdentifier = in.optional<QString>("createdTimeZoneIdentifier");
    draft.sourceText = in.optional<QString>("sourceText");
    draft.capture = in.optional<SharedPageCapture>("capture");
    draft.companionIntake = in.optional<ShareCompanionIntake>("companionIntake");
    // Only this member is forgiven: a DecodingError from the fields above leaves fromJson. A
    // missing member keeps the default-constructed context, which equals unknown, so missing and
    // undecodable read the same.
    try {
        if (const auto context = in.presentMember("inputContext"))
            draft.inputContext = context->decode<SharedInputContext>();
    } catch (const DecodingError&) {
        draft.inputContext = SharedInputContext::unknown;
    }
    return draft;
}

// Text is compared through the Text helpers rather than QString's ==, which compares code units. A
// new field must be added here by hand.
bool operator==(const BookmarkDraft& a, const BookmarkDraft& b)
{
    return a.id == b.id && Text::canonicallyEqual(a.urlString, b.urlString) && Text::canonicallyEqual(a.title, b.title)
        && a.createdAt == b.createdAt
        && Text::sameOptionalText(a.createdTimeZoneIdentifier, b.createdTimeZoneIdentifier)
        && Text::sameOptionalText(a.sourceText, b.sourceText) && a.capture == b.capture
        && a.companionIntake == b.companionIntake && a.inputContext == b.inputContext;
}

QCoro::Task<BookmarkDraftSaveOutcome> BookmarkDraftPersisting::saveAsync(BookmarkDraft draft, std::stop_token)
{
    // Shared between the posted call and this coroutine, so the result still has somewhere to go
    // if either one ends first.
    auto completion = std::make_shared<Completion<BookmarkDraftSaveOutcome>>();
    // The draft is moved into the call, but the saver is captured as a bare pointer and must stay
    // alive until the posted save has run.
    EventLoop::postToMainThread([this, completion, draft = std::move(draft)] {
        try {
            completion->complete(save(draft));
        } catch (...) {
            // Catches everything, so that a failed save reaches the awaiting caller instead of
            // escaping into the event loop.
            completion->fail(std::current_exception());
        }
    });
    auto waiting = completion->wait();
    co_return co_await std::move(waiting);
}

BookmarkDraft BookmarkDraftPreparationService::prepare(const SharedItemPayload& payload) const
{
    BookmarkDraft draft;
    draft.id = Uuid::random();
    draft.urlString = payload.urlString;
    draft.title = SharedItemParser::resolvedTitle(payload.capture, payload.title, payload.urlString);
    draft.createdAt = clock_->now();
    draft.createdTimeZoneIdentifier = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // Retention is applied already here, so a 9000-character text enters the draft as its first
    // 8000. companionIntake stays empty; the inbox saver decides on it.
    draft.sourceText = BookmarkSourceRetentionPolicy::retained(payload.sourceText);
    draft.capture = payload.capture;
    draft.inputContext = payload.inputContext;
    return draft;
}

QCoro::Task<BookmarkDraft> BookmarkDraftPreparationService::prepareAsync(SharedItemPayload payload) const
{
    // The worker gets its own copy of the service and the payload, so neither this object nor the
    // caller's payload need outlive the call. The copy still points to the same clock, which is
    // then read on the worker thread.
    auto preparing = runBlocking([service = *this, payload = std::move(payload)] { return service.prepare(payload); });
    co_return co_await std::move(preparing);
}

}  // namespace pellora
