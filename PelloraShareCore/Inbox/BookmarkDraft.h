#pragma once

#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/SharedItems/SharedInputContext.h"
#include "PelloraShareCore/SharedItems/SharedItemParser.h"
#include "PelloraShareCore/SharedItems/SharedPageCapture.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JsonFwd.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <optional>
#include <stop_token>

namespace pellora {

// A shared bookmark not yet stored in the library. Its JSON keys follow the enclosing document's
// encoder (the inbox writes sorted keys); "inputContext" is always written and read leniently.
struct BookmarkDraft {
    QUuid id;
    QString urlString;
    QString title;
    std::optional<Date> createdAt;
    std::optional<QString> createdTimeZoneIdentifier;
    std::optional<QString> sourceText;
    std::optional<SharedPageCapture> capture;
    std::optional<ShareCompanionIntake> companionIntake;
    SharedInputContext inputContext;

    // A copy with the source text passed through BookmarkSourceRetentionPolicy.
    BookmarkDraft applyingSourceRetention() const;
    // The source text when not blank, else the capture's page description.
    std::optional<QString> previewText() const;

    JsonValue toJson() const;
    static BookmarkDraft fromJson(const JsonReader& in);

    friend bool operator==(const BookmarkDraft& a, const BookmarkDraft& b);
};

// What a saver did with a draft.
class BookmarkDraftSaveOutcome {
public:
    enum class Kind { created, returnedToUnread };

    static BookmarkDraftSaveOutcome created(const QUuid& id) { return {Kind::created, id}; }
    static BookmarkDraftSaveOutcome returnedToUnread(const QUuid& id) { return {Kind::returnedToUnread, id}; }

    Kind kind() const { return kind_; }
    const QUuid& bookmarkID() const { return bookmarkID_; }
    friend bool operator==(const BookmarkDraftSaveOutcome&, const BookmarkDraftSaveOutcome&) = default;

private:
    BookmarkDraftSaveOutcome(Kind kind, const QUuid& id) : kind_(kind), bookmarkID_(id) {}
    Kind kind_;
    QUuid bookmarkID_;
};

// Stores drafts. save runs on the main thread; saveAsync by default posts save there and hands its
// result or failure back. `stop` is the caller's: a saver whose work goes on after the save (a
// decorator) looks at it; the default save, once posted, runs to its end whatever it says.
class BookmarkDraftPersisting {
public:
    virtual ~BookmarkDraftPersisting() = default;
    virtual BookmarkDraftSaveOutcome save(const BookmarkDraft& draft) = 0;
    virtual QCoro::Task<BookmarkDraftSaveOutcome> saveAsync(BookmarkDraft draft, std::stop_token stop = {});
};

// Builds drafts from parsed share payloads, dated by `clock`, which must outlive the service.
class BookmarkDraftPreparationService {
public:
    explicit BookmarkDraftPreparationService(const Clock& clock) : clock_(&clock) {}

    BookmarkDraft prepare(const SharedItemPayload& payload) const;
    // The same work on a worker thread.
    QCoro::Task<BookmarkDraft> prepareAsync(SharedItemPayload payload) const;

private:
    const Clock* clock_;
};

}  // namespace pellora
