/*
 * Describes the stored form of a bookmark's reading activity and converts between it and the plain
 * ActivityRecord value. The kind is stored as raw text, so reading it back can fail while writing
 * it cannot yield an unknown kind.
 */
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"

#include <QHash>

namespace pellora {

QString ActivityRecord::dayKey(Date date, const TimeZone& timeZone)
{
    // The zone decides the day: an instant at 23:30 UTC already belongs to the next day in a zone
    // two hours ahead.
    return timeZone.dayKey(date);
}

size_t qHash(const ActivityRecord& record, size_t seed) noexcept
{
    // Hashes the same three fields that equality compares, so equal records get equal hashes; a
    // field added to the record belongs in both.
    return qHashMulti(seed, record.bookmarkID, int(record.kind), record.day);
}

const RecordType& BookmarkActivityEvent::recordType()
{
    namespace f = pellora::field;
    static const auto type
        = RecordType::of<BookmarkActivityEvent>("BookmarkActivityEvent",
                                                {
                                                    f::uuid("bookmarkID"),
                                                    f::text("kindRaw", QStringLiteral("added")),
                                                    f::text("day"),
                                                    f::boolean("isInferred", true),
                                                    f::date("capturedAt", FieldDefault::distantPast()),
                                                });
    return type;
}

std::shared_ptr<BookmarkActivityEvent> BookmarkActivityEvent::make(const QUuid& bookmarkID, ActivityKind kind,
                                                                   const QString& day, Date capturedAt)
{
    auto event = std::make_shared<BookmarkActivityEvent>();
    event->setBookmarkID(bookmarkID);
    // Any kind other than read is stored as added.
    event->setKindRaw(toRaw(kind == ActivityKind::read ? ActivityKind::read : ActivityKind::added));
    event->setDay(day);
    event->setIsInferred(true);
    event->setCapturedAt(capturedAt);
    return event;
}

std::optional<ActivityRecord> BookmarkActivityEvent::activityRecord() const
{
    const std::optional<ActivityKind> kind = fromRaw<ActivityKind>(kindRaw());
    if (!kind)
        return std::nullopt;
    return ActivityRecord{bookmarkID(), *kind, day()};
}

}  // namespace pellora
