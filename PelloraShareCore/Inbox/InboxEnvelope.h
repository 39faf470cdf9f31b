#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// One file of the shared bookmark inbox: a bookmark to add, or a request to return a bookmark the
// library already holds to unread (with what the share sheet captured this time, when it did).
class InboxEnvelope {
public:
    enum class Kind { save, returnToUnread };
    friend constexpr std::array<RawName<Kind>, 2> rawNames(Kind)
    {
        return {{{Kind::save, "save"}, {Kind::returnToUnread, "returnToUnread"}}};
    }

    static InboxEnvelope save(BookmarkDraft draft);
    static InboxEnvelope returnToUnread(const QUuid& bookmarkID, QString urlString, std::optional<BookmarkDraft> draft);

    Kind kind() const { return kind_; }
    // save: always present; returnToUnread: when the share carried one.
    const std::optional<BookmarkDraft>& draft() const { return draft_; }
    // returnToUnread only (null and empty for save).
    const QUuid& bookmarkID() const { return bookmarkID_; }
    const QString& urlString() const { return urlString_; }
    // Names the file: the draft's id for save, the bookmark id for returnToUnread.
    QUuid identifier() const { return kind_ == Kind::save ? draft_->id : bookmarkID_; }

    // {"type", "draft"} or {"type", "bookmarkID", "urlString"[, "draft"]}. Reading fails with
    // DecodingError, an unknown "type" included.
    JsonValue toJson() const;
    static InboxEnvelope fromJson(const JsonReader& in);

    friend bool operator==(const InboxEnvelope&, const InboxEnvelope&) = default;

private:
    InboxEnvelope(Kind kind, std::optional<BookmarkDraft> draft, const QUuid& bookmarkID, QString urlString)
        : kind_(kind), draft_(std::move(draft)), bookmarkID_(bookmarkID), urlString_(std::move(urlString))
    {}

    Kind kind_;
    std::optional<BookmarkDraft> draft_;
    QUuid bookmarkID_;
    QString urlString_;
};

}  // namespace pellora
