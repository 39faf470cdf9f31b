#pragma once

#include "PelloraKit/LibraryServices/ActivityKind.h"
#include "platform/foundation/TimeZone.h"
#include "platform/records/Record.h"

namespace pellora {

// One reading-activity event of a bookmark, by value.
struct ActivityRecord {
    QUuid bookmarkID;
    ActivityKind kind = ActivityKind::added;
    QString day;

    // "%04d-%02d-%02d" of the Gregorian date of the point in time in the given zone.
    static QString dayKey(Date date, const TimeZone& timeZone);

    friend bool operator==(const ActivityRecord&, const ActivityRecord&) = default;
};

size_t qHash(const ActivityRecord& record, size_t seed = 0) noexcept;

// A stored activity event. It names its bookmark only by id, so deleting the bookmark leaves it.
class BookmarkActivityEvent : public Record {
    PELLORA_RECORD(BookmarkActivityEvent)
public:
    // A new inferred event in no context.
    static std::shared_ptr<BookmarkActivityEvent> make(const QUuid& bookmarkID, ActivityKind kind, const QString& day,
                                                       Date capturedAt);

    PELLORA_FIELD(QUuid, bookmarkID, setBookmarkID)
    PELLORA_FIELD(QString, kindRaw, setKindRaw)
    PELLORA_FIELD(QString, day, setDay)
    PELLORA_FIELD(bool, isInferred, setIsInferred)
    PELLORA_FIELD(Date, capturedAt, setCapturedAt)

    // Absent for a raw kind other than "added" and "read".
    std::optional<ActivityRecord> activityRecord() const;
};

}  // namespace pellora
