/*
 * Builds the two kinds of envelope and converts them to and from JSON. fromJson ends in the same
 * factories that callers use, so a decoded save has a draft just as a built one does, which
 * identifier() relies on when it dereferences it. A returnToUnread may go without.
 */
#include "PelloraShareCore/Inbox/InboxEnvelope.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

InboxEnvelope InboxEnvelope::save(BookmarkDraft draft)
{
    return InboxEnvelope(Kind::save, std::move(draft), QUuid(), QString());
}

InboxEnvelope InboxEnvelope::returnToUnread(const QUuid& bookmarkID, QString urlString,
                                            std::optional<BookmarkDraft> draft)
{
    return InboxEnvelope(Kind::returnToUnread, std::move(draft), bookmarkID, std::move(urlString));
}

JsonValue InboxEnvelope::toJson() const
{
    JsonObjectBuilder builder;
    builder.set("type", kind_);
    if (kind_ == Kind::returnToUnread)
        builder.set("bookmarkID", bookmarkID_).set("urlString", urlString_);
    builder.set("draft", draft_);
    return builder.build();
}

InboxEnvelope InboxEnvelope::fromJson(const JsonReader& in)
{
    // The type is read first because it decides which fields are required; a bookmarkID beside a
    // save is ignored.
    const Kind kind = in.required("type", JsonDecode::raw(&fromRaw<Kind>));
    if (kind == Kind::save)
        return save(in.required<BookmarkDraft>("draft"));
    const auto bookmarkID = in.required<QUuid>("bookmarkID");
    auto urlString = in.required<QString>("urlString");
    return returnToUnread(bookmarkID, std::move(urlString), in.optional<BookmarkDraft>("draft"));
}

}  // namespace pellora
