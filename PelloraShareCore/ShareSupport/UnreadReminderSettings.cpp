#include "PelloraShareCore/ShareSupport/UnreadReminderSettings.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue UnreadReminderSettings::toJson() const
{
    return JsonObjectBuilder().set("isEnabled", isEnabled).set("hour", hour).set("minute", minute).build();
}

UnreadReminderSettings UnreadReminderSettings::fromJson(const JsonReader& in)
{
    return {
        .isEnabled = in.required<bool>("isEnabled"),
        .hour = in.required<qint64>("hour"),
        .minute = in.required<qint64>("minute"),
    };
}

}  // namespace pellora
