#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <optional>

namespace pellora {

// An article the unread reminder may feature: a library bookmark or a share still waiting in the
// inbox. Keyed JSON form; the image URL is left out when absent.
struct UnreadReminderArticle {
    QString urlString;
    QString title;  // may be empty
    std::optional<QString> imageURL;
    Date createdAt;

    JsonValue toJson() const;
    static UnreadReminderArticle fromJson(const JsonReader& in);

    friend bool operator==(const UnreadReminderArticle&, const UnreadReminderArticle&) = default;
};

}  // namespace pellora
