#pragma once

#include "platform/foundation/Date.h"

#include <QString>
#include <QUuid>

namespace pellora {

class BookmarkRepository;
class Clock;
class ModelContext;

// Fixed library records for UI-testing launches, which start from an empty in-memory library, so
// that automated checks find known bookmarks, tags and categories. Every "now" is read from `clock`
// when the record is built. Nothing is caught: the first store error ends the seed, and what was
// saved before it stays.
namespace SeedData {

inline const QUuid summaryBookmarkID{QStringLiteral("00000000-0000-4000-8000-000000000001")};
inline const QUuid pendingBookmarkID{QStringLiteral("00000000-0000-4000-8000-000000000002")};
inline const QUuid failedBookmarkID{QStringLiteral("00000000-0000-4000-8000-000000000003")};
inline const QUuid categoryMoveBookmarkID{QStringLiteral("00000000-0000-4000-8000-000000000004")};
inline const QUuid symbolCategoryID{QStringLiteral("20000000-0000-4000-8000-000000000001")};
inline const QUuid emojiCategoryID{QStringLiteral("20000000-0000-4000-8000-000000000002")};
inline const QUuid longNameCategoryID{QStringLiteral("20000000-0000-4000-8000-000000000003")};
inline const QUuid deletableCategoryID{QStringLiteral("20000000-0000-4000-8000-000000000004")};

// The UI-testing summariser recognises the summary bookmark by this title.
inline const QString summaryBookmarkTitle = QStringLiteral("【Seed】SwiftUI の最新動向");
inline const QString categoryMoveBookmarkTitle = QStringLiteral("【Category Seed】移動対象の記事");

// The categories' creation time: 2023-11-14 22:13:20 UTC (1,700,000,000 s after 1970).
inline constexpr Date categoryBaseTime{721692800};

// Three new queue bookmarks (waiting, failed, too little text) with new random ids, every call.
void seedQueue(BookmarkRepository& repository, const Clock& clock);
// The tags "ios", "ai" and "web" and three bookmarks (ready with a summary, pending, failed);
// nothing at all when a bookmark already carries the summary bookmark's title.
void seedBookmarks(BookmarkRepository& repository, const Clock& clock);
// The four user categories missing from `context`, inserted directly (no validation) and saved
// once, then the category-move bookmark unless its id is already stored.
void seedCategories(ModelContext& context, BookmarkRepository& repository, const Clock& clock);

}  // namespace SeedData
}  // namespace pellora
