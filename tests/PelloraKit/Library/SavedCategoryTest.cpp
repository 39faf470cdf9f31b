/*
 * Checks the stored records of the library: categories, notes and activity events, together with
 * the table of built-in categories. Field lists are compared in order, and fresh objects show the
 * defaults a row starts with. The category tests follow the fallback category through damage,
 * repair and rebuilding, and show how raw texts are read as typed values. The tests with a store
 * insert records, save, delete and save again to see what remains after a related record is gone.
 */
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// The comparison covers names and order, so adding, renaming or moving a field fails here.
TEST(SavedCategoryTest, SchemaHasThirteenFieldsWithDefaults)
{
    EXPECT_EQ(
        test::fieldNames(SavedCategory::recordType()),
        QStringList({"id", "recordID", "name", "builtInKeyRaw", "iconKindRaw", "iconValue", "colorKeyRaw", "sortOrder",
                     "isArchived", "archivedAt", "replacementCategoryID", "createdAt", "updatedAt"}));
    auto fresh = std::make_shared<SavedCategory>();
    EXPECT_EQ(fresh->iconKindRaw(), QStringLiteral("symbol"));
    EXPECT_EQ(fresh->iconValue(), QStringLiteral("folder"));
    EXPECT_EQ(fresh->colorKeyRaw(), QStringLiteral("gray"));
    EXPECT_EQ(fresh->sortOrder(), 0);
    // A category carries two identifiers: id names the category and can be shared by several rows,
    // while recordID belongs to the row. In a fresh object they differ.
    EXPECT_NE(fresh->id(), fresh->recordID());
}

TEST(SavedCategoryTest, BuiltInRecord)
{
    auto sports = SavedCategory::makeBuiltIn(BookmarkCategory::sports);
    // Built-in ids are fixed, so each call yields the same one. The last digits run one ahead of
    // the sort order: sports has order 9 and ends in hexadecimal 0A, which is 10; the fallback has
    // order 10 and ends in 0B.
    EXPECT_EQ(Uuid::text(sports->id()), QStringLiteral("10000000-0000-4000-8000-00000000000A"));
    // The stored name is Japanese whatever the locale; translated names come from displayName().
    EXPECT_EQ(sports->name(), QStringLiteral("スポーツ"));
    EXPECT_EQ(sports->builtInKeyRaw(), QStringLiteral("category.sports"));
    EXPECT_EQ(sports->iconKindRaw(), QStringLiteral("symbol"));
    EXPECT_EQ(sports->iconValue(), QStringLiteral("sportscourt"));
    EXPECT_EQ(sports->colorKeyRaw(), QStringLiteral("teal"));
    EXPECT_EQ(sports->sortOrder(), 9);
    EXPECT_FALSE(sports->isArchived());
    EXPECT_FALSE(sports->needsFallbackRepair());
}

TEST(SavedCategoryTest, FallbackRepairAndRestore)
{
    auto fallback = SavedCategory::makeBuiltIn(BookmarkCategory::other);
    EXPECT_TRUE(fallback->isFallbackCategory());
    EXPECT_FALSE(fallback->needsFallbackRepair());
    const Date updated = fallback->updatedAt();
    // "folder" is the icon of a blank category, not of the fallback, so this one change is enough
    // to require a repair.
    fallback->setIconValue(QStringLiteral("folder"));
    EXPECT_TRUE(fallback->needsFallbackRepair());
    fallback->restoreFallbackDefaults();
    EXPECT_FALSE(fallback->needsFallbackRepair());
    // Neither the icon change nor the repair moves the update time, so a repaired row does not
    // look newly edited.
    EXPECT_EQ(fallback->updatedAt(), updated);

    // Each function damages a single field, which shows that the check looks at each of them
    // separately. The row is still recognised after its built-in key is removed, so that key alone
    // cannot be what identifies the fallback. "Gray" counts as damage although colorKey() would
    // read it as gray, because the raw text is compared. An archive date counts even when the
    // archived flag is off.
    const std::function<void(SavedCategory&)> damages[] = {
        [](SavedCategory& c) { c.setBuiltInKeyRaw(std::nullopt); },
        [](SavedCategory& c) { c.setName(QStringLiteral("Other")); },
        [](SavedCategory& c) { c.setColorKeyRaw(QStringLiteral("Gray")); },
        [](SavedCategory& c) { c.setIconKindRaw(QStringLiteral("emoji")); },
        [](SavedCategory& c) { c.setIsArchived(true); },
        [](SavedCategory& c) { c.setArchivedAt(Date(1)); },
        [](SavedCategory& c) { c.setReplacementCategoryID(QUuid::createUuid()); },
    };
    for (const auto& damage : damages) {
        damage(*fallback);
        EXPECT_TRUE(fallback->needsFallbackRepair());
        // Restoring inside the loop gives the next damage an intact row; otherwise an earlier
        // fault could make its check pass.
        fallback->restoreFallbackDefaults();
        EXPECT_FALSE(fallback->needsFallbackRepair());
    }

    // An archived user category is a valid state. The repair rules concern the fallback alone, so
    // nothing here may be reported or changed.
    auto user = SavedCategory::make({.id = QUuid::createUuid(),
                                     .name = QStringLiteral("Mine"),
                                     .iconKind = CategoryIconKind::emoji,
                                     .iconValue = QStringLiteral("🎸"),
                                     .colorKey = CategoryColorKey::red,
                                     .isArchived = true});
    EXPECT_FALSE(user->needsFallbackRepair());
    // The observer is attached after the category has been built, so the list holds changes made
    // by the restore call alone. An empty list is stronger than comparing values, since it also
    // excludes writing the same value again.
    test::FieldWrites writes(*user);
    user->restoreFallbackDefaults();
    EXPECT_TRUE(writes.names.isEmpty());
    EXPECT_EQ(user->name(), QStringLiteral("Mine"));
}

TEST(SavedCategoryTest, MakeFallbackKeepsRowIdentityOrderAndTimes)
{
    // Damages the row and gives it its own order and times, so the values that are carried over
    // can be told from those that are reset.
    auto archived = SavedCategory::makeBuiltIn(BookmarkCategory::other);
    archived->setIsArchived(true);
    archived->setArchivedAt(Date(5));
    archived->setSortOrder(4);
    archived->setCreatedAt(Date(10));
    archived->setUpdatedAt(Date(20));
    archived->setName(QStringLiteral("Misc"));

    // Returns a corrected record and leaves the one passed in alone, as the check on archived at
    // the end shows. Name and archive state go back to the defaults; recordID, sort order and both
    // times are taken over, so the result still stands for the same row.
    auto repaired = SavedCategory::makeFallback(archived);
    EXPECT_FALSE(repaired->isArchived());
    EXPECT_FALSE(repaired->archivedAt());
    EXPECT_EQ(repaired->name(), QStringLiteral("その他"));
    EXPECT_EQ(repaired->sortOrder(), 4);
    EXPECT_EQ(repaired->recordID(), archived->recordID());
    EXPECT_EQ(repaired->createdAt(), Date(10));
    EXPECT_EQ(repaired->updatedAt(), Date(20));
    EXPECT_TRUE(archived->isArchived());

    // Without an existing row the defaults apply: sort order 10 and a new recordID.
    auto fresh = SavedCategory::makeFallback();
    EXPECT_FALSE(fresh->needsFallbackRepair());
    EXPECT_EQ(fresh->sortOrder(), 10);
    EXPECT_NE(fresh->recordID(), archived->recordID());
}

TEST(SavedCategoryTest, TypedIconAndColorFallBack)
{
    auto c = std::make_shared<SavedCategory>();
    // Unknown raw text can be stored; the typed getter reads it as symbol and does not fail.
    c->setIconKindRaw(QStringLiteral("material"));
    EXPECT_EQ(c->iconKind(), CategoryIconKind::symbol);
    c->setIconKind(CategoryIconKind::emoji);
    EXPECT_EQ(c->iconKindRaw(), QStringLiteral("emoji"));
    EXPECT_EQ(c->iconKind(), CategoryIconKind::emoji);
    // "Gray" is not a valid raw value, as the fromRaw check below confirms. The result gray is
    // therefore the fallback for unknown colors and not a match that ignores case.
    c->setColorKeyRaw(QStringLiteral("Gray"));
    EXPECT_EQ(c->colorKey(), CategoryColorKey::gray);
    EXPECT_FALSE(fromRaw<CategoryColorKey>(QStringLiteral("Gray")));
    c->setColorKeyRaw(QStringLiteral("lime"));
    EXPECT_EQ(c->colorKey(), CategoryColorKey::lime);
    EXPECT_FALSE(fromRaw<CategoryAssignmentSource>(QStringLiteral(" ai")));
}

TEST(SavedCategoryTest, DisplayNameUsesKitTextOfBuiltInKeys)
{
    // The stored name and the built-in key disagree on purpose, so the result shows which of them
    // was used.
    auto c = std::make_shared<SavedCategory>();
    c->setName(QStringLiteral("My trips"));
    c->setBuiltInKeyRaw(QStringLiteral("category.travel"));
    const Locale korean = Locale::fromIdentifier(QStringLiteral("ko"));
    EXPECT_EQ(c->displayName(korean), KitLocalization::localized(QStringLiteral("category.travel"), korean));
    EXPECT_EQ(c->displayName(korean), QStringLiteral("여행"));
    // A key that differs in one capital letter is not recognised, and the stored name is shown,
    // just as when there is no key.
    c->setBuiltInKeyRaw(QStringLiteral("category.Travel"));
    EXPECT_EQ(c->displayName(korean), QStringLiteral("My trips"));
    c->setBuiltInKeyRaw(std::nullopt);
    EXPECT_EQ(c->displayName(korean), QStringLiteral("My trips"));
}

TEST(SavedCategoryTest, RowsSharingAnIdAreDifferentRecords)
{
    test::LibraryStore store;
    // Both calls produce the same fixed id. The store accepts the two rows, so code that looks up
    // a category by id must be ready to find more than one.
    store.context.insert(SavedCategory::makeBuiltIn(BookmarkCategory::news));
    store.context.insert(SavedCategory::makeBuiltIn(BookmarkCategory::news));
    store.context.save();
    const auto rows = store.context.fetch<SavedCategory>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->id(), rows[1]->id());
    // Compares the objects themselves: the rows agree in id but are not the same record.
    EXPECT_NE(rows[0], rows[1]);
}

TEST(BookmarkCategoryTest, TableAndLegacyNames)
{
    // The id is parsed before the comparison, so the lower-case "b" here and the upper-case digits
    // in Uuid::text() mean the same value.
    EXPECT_EQ(BuiltInCategory::id(BookmarkCategory::other),
              *Uuid::parse(QStringLiteral("10000000-0000-4000-8000-00000000000b")));
    EXPECT_EQ(BuiltInCategory::colorKey(BookmarkCategory::economy), CategoryColorKey::lime);
    EXPECT_EQ(fromRaw<BookmarkCategory>(QStringLiteral("その他")), BookmarkCategory::other);
    // "ガジェット" with its voiced marks decomposed is the same text.
    EXPECT_EQ(fromRaw<BookmarkCategory>(QStringLiteral("\u30AB\u3099\u30B7\u3099\u30A7\u30C3\u30C8")),
              BookmarkCategory::gadget);
    // Apart from the normalisation of decomposed characters the raw text must match: a leading
    // space is not trimmed, and the localization key "category.other" is not a raw value.
    EXPECT_FALSE(fromRaw<BookmarkCategory>(QStringLiteral(" その他")));
    EXPECT_FALSE(fromRaw<BookmarkCategory>(QStringLiteral("category.other")));

    // Old labels are read more leniently than raw values: surrounding spaces are dropped, capitals
    // are accepted and several names lead to one category. The whole label has to match, so "tech
    // news" is not taken for technology. Unknown, null and absent labels give other, which means a
    // caller always receives a category.
    const struct {
        std::optional<QString> label;
        BookmarkCategory expected;
    } legacy[] = {
        {QStringLiteral("Food"), BookmarkCategory::recipe},
        {QStringLiteral(" 旅 "), BookmarkCategory::travel},
        {QStringLiteral("TECHNOLOGY"), BookmarkCategory::development},
        {QStringLiteral("サッカー"), BookmarkCategory::sports},
        {QStringLiteral("tech news"), BookmarkCategory::other},
        {QString(), BookmarkCategory::other},
        {std::nullopt, BookmarkCategory::other},
        {QStringLiteral("レシピ"), BookmarkCategory::recipe},
    };
    for (const auto& c : legacy)
        EXPECT_EQ(BuiltInCategory::fromLegacyName(c.label), c.expected) << c.label.value_or("(none)").toStdString();
}

TEST(BookmarkNoteTest, SchemaAndInitialiser)
{
    EXPECT_EQ(test::fieldNames(BookmarkNote::recordType()),
              QStringList({"id", "bookmarkID", "bookmarkURLString", "quoteText", "quotePrefix", "quoteSuffix",
                           "commentText", "sourceURLString", "createdAt", "updatedAt", "deletedAt", "bookmark"}));
    auto bookmark = Bookmark::make({.urlString = QStringLiteral("https://example.com/a")});
    const QUuid id = QUuid::createUuid();
    // No update time is passed, so it takes the creation time, Date(42). The quote keeps its
    // surrounding spaces.
    auto note = BookmarkNote::make(id, bookmark, QStringLiteral("  quote "), QStringLiteral("c"),
                                   QStringLiteral("https://example.com/a#p"), Date(42));
    EXPECT_EQ(note->id(), id);
    EXPECT_EQ(note->bookmarkID(), bookmark->id());
    EXPECT_EQ(note->bookmarkURLString(), QStringLiteral("https://example.com/a"));
    EXPECT_EQ(note->quoteText(), QStringLiteral("  quote "));
    EXPECT_EQ(note->updatedAt(), Date(42));
    EXPECT_FALSE(note->deletedAt());
    EXPECT_EQ(note->bookmark(), bookmark);
    // Creating the note also enters it in the bookmark's list; the test does not add it there. The
    // assertion is needed because notes() is dereferenced on the next line.
    ASSERT_TRUE(bookmark->notes());
    EXPECT_EQ(bookmark->notes()->size(), 1);

    // The note keeps a copy of the address from the moment it was made, so a later change to the
    // bookmark does not reach it.
    bookmark->setUrlString(QStringLiteral("https://example.com/b"));
    EXPECT_EQ(note->bookmarkURLString(), QStringLiteral("https://example.com/a"));

    // Here the creation time is 1 and the update time 9; an update time that is passed takes
    // precedence over the default.
    auto later = BookmarkNote::make(QUuid::createUuid(), bookmark, QString(), std::nullopt, QString(), Date(1), Date(9),
                                    QStringLiteral("pre"), QStringLiteral("post"));
    EXPECT_EQ(later->updatedAt(), Date(9));
    EXPECT_EQ(later->quotePrefix(), QStringLiteral("pre"));
    EXPECT_EQ(later->quoteSuffix(), QStringLiteral("post"));
}

TEST(BookmarkNoteTest, DeletingNoteDetachesItOnly)
{
    test::LibraryStore store;
    auto bookmark = Bookmark::make({.urlString = QStringLiteral("https://example.com/a")});
    // The bookmark is inserted before the note exists. The note is not inserted separately; it is
    // attached to a bookmark that the context already holds.
    store.context.insert(bookmark);
    auto note
        = BookmarkNote::make(QUuid::createUuid(), bookmark, QStringLiteral("q"), std::nullopt, QString(), Date(1));
    store.context.save();
    // Deleting works in one direction here: the bookmark stays in the store, and its list becomes
    // empty instead of keeping the deleted note.
    store.context.deleteRecord(note);
    store.context.save();
    ASSERT_EQ(store.context.fetch<Bookmark>().size(), 1);
    EXPECT_TRUE(bookmark->notes()->isEmpty());
}

TEST(BookmarkActivityEventTest, FieldsDefaultsAndRecord)
{
    EXPECT_EQ(test::fieldNames(BookmarkActivityEvent::recordType()),
              QStringList({"bookmarkID", "kindRaw", "day", "isInferred", "capturedAt"}));
    // An event starts as an inferred "added" with the earliest possible capture time, so code that
    // fills in a real event has to set these fields.
    auto fresh = std::make_shared<BookmarkActivityEvent>();
    EXPECT_EQ(fresh->kindRaw(), QStringLiteral("added"));
    EXPECT_TRUE(fresh->isInferred());
    EXPECT_EQ(fresh->capturedAt(), Date::distantPast());

    const QUuid bookmarkID = QUuid::createUuid();
    auto event = BookmarkActivityEvent::make(bookmarkID, ActivityKind::read, QStringLiteral("2024-03-05"), Date(3));
    EXPECT_EQ(event->kindRaw(), QStringLiteral("read"));
    EXPECT_EQ(event->activityRecord(), (ActivityRecord{bookmarkID, ActivityKind::read, QStringLiteral("2024-03-05")}));
    // An unknown kind yields no activity record at all. This differs from category icons and
    // colors, where unknown text is read as a default.
    event->setKindRaw(QStringLiteral("shared"));
    EXPECT_FALSE(event->activityRecord());

    const auto tokyo = TimeZone::fromIdentifier(QStringLiteral("Asia/Tokyo"));
    // An unknown time zone identifier would leave this empty, and it is dereferenced below.
    ASSERT_TRUE(tokyo);
    // 2024-03-04T20:00:00Z is already the 5th in Tokyo.
    EXPECT_EQ(ActivityRecord::dayKey(Date::fromUnixTime(1709582400), *tokyo), QStringLiteral("2024-03-05"));
    // The same instant is 20:00 on the 4th in UTC and 05:00 on the 5th in Tokyo, nine hours ahead,
    // so a day key has meaning only together with its time zone.
    EXPECT_EQ(ActivityRecord::dayKey(Date::fromUnixTime(1709582400), TimeZone::utc()), QStringLiteral("2024-03-04"));
}

// The event stores the bookmark's id as a plain value and has no relation to the record. Deleting
// the bookmark therefore leaves the event in place, with an id that no longer leads to a bookmark.
TEST(BookmarkActivityEventTest, SurvivesDeletingItsBookmark)
{
    test::LibraryStore store;
    auto bookmark = Bookmark::make({});
    store.context.insert(bookmark);
    store.context.insert(
        BookmarkActivityEvent::make(bookmark->id(), ActivityKind::added, QStringLiteral("d"), Date(1)));
    // The first save puts both records in the store, so the deletion that follows acts on saved
    // rows and not on pending inserts.
    store.context.save();
    store.context.deleteRecord(bookmark);
    store.context.save();
    EXPECT_EQ(store.context.fetch<BookmarkActivityEvent>().size(), 1);
}

}  // namespace
}  // namespace pellora
