/*
 * Writes an article to a keyed JSON object and reads it back; both directions spell out the same
 * four keys, so a key renamed in one must be renamed in the other.
 */
#include "PelloraShareCore/Inbox/UnreadReminderArticle.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue UnreadReminderArticle::toJson() const
{
    return JsonObjectBuilder()
        .set("urlString", urlString)
        .set("title", title)
        .set("imageURL", imageURL)
        .set("createdAt", createdAt)
        .build();
}

UnreadReminderArticle UnreadReminderArticle::fromJson(const JsonReader& in)
{
    return {
        .urlString = in.required<QString>("urlString"),
        .title = in.required<QString>("title"),
        .imageURL = in.optional<QString>("imageURL"),
        .createdAt = in.required<Date>("createdAt"),
    };
}

}  // namespace pellora
