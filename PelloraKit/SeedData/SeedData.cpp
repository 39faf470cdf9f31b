/*
 * Fills the library with fixed sample records through three independent entry points: queue
 * bookmarks, tagged bookmarks and user categories. Bookmarks go one at a time through the
 * repository, while categories are inserted straight into the model context and saved together.
 * seedBookmarks and seedCategories first look at what is stored and skip records they recognise by
 * title or id; seedQueue makes no such check, so repeated calls add up. Times are either counted
 * back from the clock or fixed from categoryBaseTime.
 */
#include "PelloraKit/SeedData/SeedData.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/records/ModelContext.h"

#include <QSet>

namespace pellora::SeedData {

namespace {

const QString exampleSite = QStringLiteral("https://example.com");
const QString offlineFailure = QStringLiteral("オフラインのため本文を取得できませんでした");

// The path brings its own leading slash, because exampleSite ends without one. It is read as
// Latin-1, so characters outside that range would come out garbled.
QString onExampleSite(const char* path)
{
    return exampleSite + QLatin1String(path);
}

// The age is in seconds before now: 1800 gives a creation time half an hour ago. The title is
// decoded as UTF-8, unlike the path, because the titles are Japanese.
std::shared_ptr<Bookmark> queueBookmark(const Clock& clock, const char* path, const char* title,
                                        ProcessingStatus status, std::optional<QString> failureReason, double age)
{
    return Bookmark::make({.urlString = onExampleSite(path),
                           .title = QString::fromUtf8(title),
                           .processingStatus = status,
                           .failureReason = std::move(failureReason),
                           .createdAt = clock.now().addingSeconds(-age)});
}

// One row of the table in seedCategories. Both texts are UTF-8 literals, and offset counts seconds
// after categoryBaseTime.
struct CategorySeed {
    QUuid id;
    const char* name;
    CategoryIconKind iconKind;
    const char* iconValue;
    CategoryColorKey colorKey;
    qint64 sortOrder;
    double offset;
};

}  // namespace

void seedQueue(BookmarkRepository& repository, const Clock& clock)
{
    requireMainThread("SeedData::seedQueue");
    // The ages 1800, 600 and 300 give three distinct creation times, with the pending bookmark the
    // oldest.
    repository.save(queueBookmark(clock, "/queue-pending", "【Queue】解析待ちの記事", ProcessingStatus::pending,
                                  std::nullopt, 1800));
    repository.save(
        queueBookmark(clock, "/queue-failed", "【Queue】失敗した記事", ProcessingStatus::failed, offlineFailure, 600));
    repository.save(queueBookmark(clock, "/queue-insufficient", "【Queue】本文不足の記事",
                                  ProcessingStatus::insufficient, QStringLiteral("十分な本文を取得できませんでした"),
                                  300));
}

void seedBookmarks(BookmarkRepository& repository, const Clock& clock)
{
    requireMainThread("SeedData::seedBookmarks");
    // This check comes before resolveTag, so a repeated call leaves before it asks for a tag. The
    // title decides, not the id, and the pending and failed bookmarks are not looked for.
    for (const auto& bookmark : repository.fetchBookmarks()) {
        if (bookmark->title() == summaryBookmarkTitle)
            return;
    }
    // The first two tags go to the summary bookmark and the third to the pending one; the failed
    // bookmark gets none.
    const auto ios = repository.resolveTag(QStringLiteral("ios"));
    const auto ai = repository.resolveTag(QStringLiteral("ai"));
    const auto web = repository.resolveTag(QStringLiteral("web"));

    // Read once, so that the creation time and the category assignment time are identical; two
    // clock reads could differ.
    const Date summaryTime = clock.now().addingSeconds(-3600);
    // The category is given twice, as text and as the built-in id, so a change to one needs the
    // matching change to the other. The assignment's origin is the bookmark's own id.
    auto summary = Bookmark::make({.id = summaryBookmarkID,
                                   .urlString = QStringLiteral("https://developer.apple.com/documentation/swiftui"),
                                   .title = summaryBookmarkTitle,
                                   .sourceText = QStringLiteral("SwiftUI は宣言的 UI フレームワークです。"),
                                   .tldr = QStringLiteral("SwiftUI の基本と最新 API を短く整理。\n"
                                                          "リストとナビゲーションが中心。\n"
                                                          "iOS 18 向けの変更点あり。"),
                                   .category = QStringLiteral("開発"),
                                   .categoryID = BuiltInCategory::id(BookmarkCategory::development),
                                   .categoryAssignmentSource = CategoryAssignmentSource::ai,
                                   .categoryAssignmentUpdatedAt = summaryTime,
                                   .categoryAssignmentOriginBookmarkID = summaryBookmarkID,
                                   .processingStatus = ProcessingStatus::ready,
                                   .createdAt = summaryTime});
    // The tags are attached before the save, so the repository receives the finished record.
    summary->setTags(QList<std::shared_ptr<Tag>>{ios, ai});
    repository.save(summary);

    // Has source text but no summary. Its age of 1800 seconds places it between the summary
    // bookmark (3600) and the failed one (600).
    auto pending = Bookmark::make({.id = pendingBookmarkID,
                                   .urlString = onExampleSite("/pending-article"),
                                   .title = QStringLiteral("【Seed】解析待ちの記事"),
                                   .sourceText = QStringLiteral("まだ要約されていない本文\u2026"),
                                   .processingStatus = ProcessingStatus::pending,
                                   .createdAt = clock.now().addingSeconds(-1800)});
    pending->setTags(QList<std::shared_ptr<Tag>>{web});
    repository.save(pending);

    // Carries a failure reason in place of source text, the same wording as the failed queue
    // bookmark.
    repository.save(Bookmark::make({.id = failedBookmarkID,
                                    .urlString = onExampleSite("/failed-article"),
                                    .title = QStringLiteral("【Seed】取得に失敗した記事"),
                                    .processingStatus = ProcessingStatus::failed,
                                    .failureReason = offlineFailure,
                                    .createdAt = clock.now().addingSeconds(-600)}));
}

void seedCategories(ModelContext& context, BookmarkRepository& repository, const Clock& clock)
{
    requireMainThread("SeedData::seedCategories");
    // The ids are collected once before the inserts, so each row below needs a set lookup and not
    // another fetch.
    QSet<QUuid> known;
    for (const auto& category : context.fetch<SavedCategory>())
        known.insert(category->id());

    // sortOrder and offset rise together, so sorting by sortOrder or by creation time gives the
    // order of this table. A new row should continue both columns and needs an id of its own.
    const CategorySeed seeds[] = {
        {symbolCategoryID, "シンボルカテゴリ", CategoryIconKind::symbol, "hammer", CategoryColorKey::blue, 11, 0},
        {emojiCategoryID, "絵文字カテゴリ", CategoryIconKind::emoji, "\U0001F9EA", CategoryColorKey::green, 12, 1},
        {longNameCategoryID, "とても長いカテゴリ名サンプル二十文字確認", CategoryIconKind::symbol, "text.book.closed",
         CategoryColorKey::purple, 13, 2},
        {deletableCategoryID, "削除対象カテゴリ", CategoryIconKind::symbol, "bookmark", CategoryColorKey::red, 14, 3},
    };
    for (const CategorySeed& seed : seeds) {
        // A stored id is enough to skip the row: a category renamed or reordered since then keeps
        // its changes.
        if (known.contains(seed.id))
            continue;
        // The time does not depend on the clock: the fourth row gets 721692800 + 3 = 721692803 on
        // every run.
        const Date time = categoryBaseTime.addingSeconds(seed.offset);
        context.insert(SavedCategory::make({.id = seed.id,
                                            .recordID = seed.id,
                                            .name = QString::fromUtf8(seed.name),
                                            .iconKind = seed.iconKind,
                                            .iconValue = QString::fromUtf8(seed.iconValue),
                                            .colorKey = seed.colorKey,
                                            .sortOrder = seed.sortOrder,
                                            .createdAt = time,
                                            .updatedAt = time}));
    }
    // Comes before the bookmark below, which refers to deletableCategoryID, so that category is
    // stored first. The save also runs when no row was missing.
    context.save();

    // Reached even when all four categories were present, so a bookmark that was deleted on its
    // own is added again.
    for (const auto& bookmark : repository.fetchBookmarks()) {
        if (bookmark->id() == categoryMoveBookmarkID)
            return;
    }
    // The category text repeats the name in the table's fourth row and has to change with it.
    // Creation and assignment times are fixed, while updatedAt comes from the clock.
    repository.save(Bookmark::make({.id = categoryMoveBookmarkID,
                                    .urlString = onExampleSite("/category-replacement"),
                                    .title = categoryMoveBookmarkTitle,
                                    .sourceText = QStringLiteral("カテゴリ削除時の移動先を検証するための記事です。"),
                                    .tldr = QStringLiteral("削除されたカテゴリの記事が指定した移動先へ保存されることを"
                                                           "確認します。"),
                                    .category = QStringLiteral("削除対象カテゴリ"),
                                    .categoryID = deletableCategoryID,
                                    .categoryAssignmentSource = CategoryAssignmentSource::manual,
                                    .categoryAssignmentUpdatedAt = categoryBaseTime,
                                    .categoryAssignmentOriginBookmarkID = categoryMoveBookmarkID,
                                    .processingStatus = ProcessingStatus::ready,
                                    .createdAt = categoryBaseTime,
                                    .updatedAt = clock.now()}));
}

}  // namespace pellora::SeedData
