#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace pellora {

class Bookmark;
class BookmarkRepository;
class SharedSaveSignal;

class BookmarkDraftSaverError final : public Error {
public:
    enum class Case { missingRepository };
    friend constexpr std::array<RawName<Case>, 1> rawNames(Case)
    {
        return {{{Case::missingRepository, "missingRepository"}}};
    }
    Case errorCase() const { return Case::missingRepository; }
    QString typeName() const override { return QStringLiteral("BookmarkDraftSaverError"); }
    QString caseName() const override { return toRaw(errorCase()); }
    friend bool operator==(const BookmarkDraftSaverError&, const BookmarkDraftSaverError&) { return true; }
};

// Puts shared drafts into the library without ever adding a second bookmark for a URL identity
// the library holds: a bookmark found by URL or id goes back to unread (arrivedAt now) and gets
// the captured images it lacks and the share's input context; title, text, summary, tags,
// category and processing state of a found bookmark are never changed. A new bookmark takes the
// captured page text when the capture grades as adoptable. The save looks the URL up first and
// the id second; a return-to-unread request the other way round. Among bookmarks of one URL
// identity the latest arrived (else created) wins, then the later creation, then the greater id
// text. Only a new bookmark is signalled.
//
// Main thread only; the repository's failures pass on.
class BookmarkDraftSaver final : public BookmarkDraftPersisting {
public:
    static constexpr qint64 adoptedExtractionPolicyVersion = 7;

    // `clock` must outlive the saver.
    BookmarkDraftSaver(std::shared_ptr<BookmarkRepository> repository, std::shared_ptr<const SharedSaveSignal> signal,
                       const Clock& clock);

    // The bookmark that now stands for the draft, found or added.
    std::shared_ptr<Bookmark> save(const BookmarkDraft& draft, BookmarkRepository& repository) const;
    // The bookmark returned to unread or added (with `bookmarkID`; dated by the draft, else
    // `fallbackDate`, else now).
    std::shared_ptr<Bookmark> returnToUnread(const QUuid& bookmarkID, const QString& urlString,
                                             const std::optional<BookmarkDraft>& draft, BookmarkRepository& repository,
                                             const std::optional<Date>& fallbackDate) const;

    // Over the saver's own repository; missingRepository without one. created when the resulting
    // bookmark has the draft's id, else returnedToUnread.
    BookmarkDraftSaveOutcome save(const BookmarkDraft& draft) override;
    QUuid returnToUnread(const QUuid& bookmarkID, const QString& urlString, const std::optional<BookmarkDraft>& draft);

private:
    struct Prepared;

    static Prepared prepare(const BookmarkDraft& draft);
    static std::shared_ptr<Bookmark> urlMatch(const QString& urlString, BookmarkRepository& repository);
    static void refresh(Bookmark& bookmark, const Prepared& prepared);
    static void recordInputContext(Bookmark& bookmark, const Prepared& prepared);
    std::shared_ptr<Bookmark> markUnread(const std::shared_ptr<Bookmark>& bookmark,
                                         BookmarkRepository& repository) const;
    std::shared_ptr<Bookmark> add(const QUuid& id, const QString& urlString, const std::optional<Prepared>& prepared,
                                  const std::optional<Date>& fallbackDate, BookmarkRepository& repository) const;
    BookmarkRepository& ownRepository() const;

    std::shared_ptr<BookmarkRepository> repository_;
    std::shared_ptr<const SharedSaveSignal> signal_;
    const Clock* clock_;
};

}  // namespace pellora
