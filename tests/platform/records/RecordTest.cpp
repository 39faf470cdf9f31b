/*
 * Saves library records and reads them back to check field values, the order of many-to-many and
 * one-to-many lists, delete rules, and how linking brings records into a context. Most tests edit
 * records in one context, save, then read through a second context on the same container, because
 * the first still holds the very objects the test wrote. One test instead keeps its store on disk
 * and reads the link table with plain SQL, since the places it checks don't show in a list read
 * back. Several tests run a chain of edits on the same records, where every step starts from the
 * state the previous one left.
 */
#include "TestRecords.h"

#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteStatement.h"
#include "tests/support/TestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace pellora::test {
namespace {

using Labels = QList<std::shared_ptr<Label>>;
using Books = QList<std::shared_ptr<Book>>;

// GoogleTest builds a new fixture object for each test, so every test opens its own in-memory
// container. Expectations on whole tables, such as a fetch that must return exactly one title,
// depend on that.
class RecordTest : public ::testing::Test {
protected:
    // Must stay declared before the context, because members are initialised in declaration order
    // and the context is built from it.
    std::shared_ptr<ModelContainer> container = ModelContainer::open(librarySchema(), ModelConfiguration::memory());
    ModelContext context{container};

    // The stored copy of a record, read through a fresh context.
    template <class T>
    std::shared_ptr<T> reloaded(const std::shared_ptr<T>& record, ModelContext& fresh)
    {
        // Records of two contexts are different objects, so comparing pointers would never match.
        // The persistent key is what both copies share.
        for (const auto& candidate : fresh.fetch<T>()) {
            if (candidate->persistentKey() == record->persistentKey())
                return candidate;
        }
        // Null means that the store has no such record. Most callers dereference the result at
        // once, so they may only ask for records that were saved and not deleted.
        return nullptr;
    }
};

// Labels with the given names, all on book "b" in that order and those at `onOther` on book "o",
// saved.
struct TwoBooks {
    // Also the index table for the tests: editing a book's list later leaves this copy alone, so
    // index 4 means the same label throughout.
    Labels labels;
    std::shared_ptr<Book> book, other;
};
TwoBooks saveTwoBooks(ModelContext& context, std::initializer_list<const char*> names, const QList<int>& onOther)
{
    TwoBooks made{{}, makeBook("b"), makeBook("o")};
    for (const char* name : names)
        made.labels.append(makeLabel(name));
    // Only the books are inserted by hand. The labels join the context when a registered book is
    // linked to them.
    context.insert(made.book);
    context.insert(made.other);
    made.book->setLabels(made.labels);
    Labels others;
    // The order in onOther counts: {5, 0} puts the sixth label first on "o" and the first label
    // second.
    for (int i : onOther)
        others.append(made.labels[i]);
    made.other->setLabels(others);
    context.save();
    return made;
}

bool sameBits(Date a, Date b)
{
    // Stricter than ==, which takes 0.0 and -0.0 as equal and never finds a NaN equal to itself.
    return std::memcmp(&a.secondsSinceReferenceDate, &b.secondsSinceReferenceDate, sizeof(double)) == 0;
}

TEST_F(RecordTest, ValuesSurviveSaveAndReloadExactly)
{
    auto book = makeBook("Ünïcode ✓ 𝄞");
    // The literal has more digits than a double holds. Near 7.9e8 neighbouring doubles are about
    // 1.2e-7 apart, so the value to be kept is the nearest double, not the decimal text.
    const Date fractional(787654321.123456789);
    // Any form with a fixed number of decimals would turn this into zero.
    const Date tiny(1e-300);
    const QUuid shelf = QUuid::fromString(QStringLiteral("{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"));
    book->setCreatedAt(fractional);
    book->setReadAt(tiny);
    // The two books take the two ends of the 64-bit range. A detour through double would show at
    // the upper end, where 2^63 - 1 rounds to 2^63.
    book->setPageCount(std::numeric_limits<qint64>::min());
    book->setRating(0.1);
    book->setIsRead(true);
    book->setShelfID(shelf);
    book->setStatusRaw("archived");  // names no status case: kept as it is
    book->setMetadataRaw(QStringLiteral("{\"a\":[1,2.5,\"\\u00e9\"]}"));
    // An empty element, a comma, a semicolon and quotes would each break a list that was stored by
    // simply joining its elements.
    book->setMergedIDs(QStringList{"", "B", "a,b;\"c\""});
    auto empty = makeBook("");
    empty->setMergedIDs(QStringList{});
    empty->setMetadataRaw(QString(""));
    empty->setPageCount(std::numeric_limits<qint64>::max());
    context.insert(book);
    context.insert(empty);
    context.save();

    ModelContext fresh(container);
    const auto copy = reloaded(book, fresh);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->title(), "Ünïcode ✓ 𝄞");
    EXPECT_TRUE(sameBits(copy->createdAt(), fractional));
    EXPECT_TRUE(sameBits(copy->readAt().value(), tiny));
    EXPECT_EQ(copy->createdAt(), book->createdAt());
    EXPECT_EQ(copy->pageCount(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(copy->rating(), 0.1);
    EXPECT_TRUE(copy->isRead());
    EXPECT_EQ(copy->shelfID(), shelf);
    EXPECT_EQ(copy->id(), book->id());
    EXPECT_EQ(copy->statusRaw(), "archived");
    EXPECT_EQ(copy->metadataRaw(), book->metadataRaw());
    EXPECT_EQ(copy->mergedIDs(), (QStringList{"", "B", "a,b;\"c\""}));
    EXPECT_EQ(copy->checkedAt(), Date::distantPast());

    const auto emptyCopy = reloaded(empty, fresh);
    EXPECT_EQ(emptyCopy->mergedIDs(), QStringList{});  // empty, not absent
    EXPECT_EQ(emptyCopy->metadataRaw(), QString(""));
    EXPECT_EQ(emptyCopy->pageCount(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(copy->readAt().has_value(), true);
    EXPECT_EQ(emptyCopy->readAt(), std::nullopt);
    EXPECT_EQ(emptyCopy->shelfID(), std::nullopt);
}

TEST_F(RecordTest, TextThatLooksLikeSqlIsStoredVerbatim)
{
    // The leading quote and bracket would end a string literal and a value list if the text were
    // pasted into a statement. The fetches below then also show that the table is still there.
    const QString hostile = QStringLiteral("x'); DROP TABLE \"Book\"; --");
    auto book = makeBook(hostile);
    auto label = makeLabel(hostile);
    book->setLabels(Labels{label});
    context.insert(book);
    context.save();
    ModelContext fresh(container);
    EXPECT_EQ(titles(fresh.fetch<Book>()), QStringList{hostile});
    EXPECT_EQ(names(fresh.fetch<Book>()[0]->labels()), QStringList{hostile});
}

TEST_F(RecordTest, EveryWriteNotifiesObserversSynchronouslyUnderTheFieldName)
{
    auto book = makeBook("t");
    auto label = makeLabel("l");
    QStringList seen;
    const auto id = book->observe([&](const QString& field) { seen.append("book." + field); });
    label->observe([&](const QString& field) { seen.append("label." + field); });

    book->setTitle("t");  // the same value still counts as a write
    EXPECT_EQ(seen, QStringList{"book.title"});
    book->setLabels(Labels{label});
    // Linking touches both records, so one call notifies the observers of each. Only presence is
    // checked, which leaves the number and order of these notifications open.
    EXPECT_TRUE(seen.contains("book.labels"));
    EXPECT_TRUE(seen.contains("label.books"));

    book->removeObserver(id);
    seen.clear();
    book->setIsRead(true);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(RecordTest, ManyToManyStaysInStepAndKeepsAssignedOrder)
{
    auto book = makeBook("b");
    auto other = makeBook("o");
    auto a = makeLabel("a");
    auto b = makeLabel("b");
    auto c = makeLabel("c");
    context.insert(book);
    context.insert(other);
    book->setLabels(Labels{c, a, b});
    other->setLabels(Labels{a});
    // The label's own list follows the order in which the books were linked to it: "b" first, then
    // "o".
    EXPECT_EQ(names(a->books()), QStringList({"b", "o"}));
    context.save();

    // From c, a, b to b, c: one pair goes and the other two trade order, so the save has to handle
    // a removal and a reorder together.
    book->setLabels(Labels{b, c});  // a leaves, order changes
    EXPECT_EQ(names(a->books()), QStringList{"o"});
    context.save();

    ModelContext fresh(container);
    const auto copy = reloaded(book, fresh);
    EXPECT_EQ(names(copy->labels()), QStringList({"b", "c"}));
    const auto labels = fresh.fetch<Label>();  // inserted through the list, in its order: c, a, b
    EXPECT_EQ(names(std::optional(labels)), QStringList({"c", "a", "b"}));
    EXPECT_EQ(names(labels[1]->books()), QStringList{"o"});
    EXPECT_EQ(names(labels[2]->books()), QStringList{"b"});
    EXPECT_EQ(labels[2]->books()->first(), copy);  // one object per row within the context
}

// Each edit of a list, saved, reads back the same from a fresh context, on both sides of the
// pairs: whatever rows the save rewrote or left alone.
TEST_F(RecordTest, EveryListEditReadsBackInItsOrderOnBothSides)
{
    // Book "o" holds f and then a, and no case edits it. Those two labels therefore have a second
    // book whose pair must survive every edit of "b".
    TwoBooks two = saveTwoBooks(context, {"a", "b", "c", "d", "e", "f"}, {5, 0});
    const Labels& labels = two.labels;
    const auto& book = two.book;

    struct Case {
        const char* name;
        QList<int> list;  // the book's labels, by index
    };
    // The cases build on one another, so their order matters. "Two swap", for example, starts from
    // b, d, e, f left by the case before and ends at b, e, d, f.
    const Case cases[] = {
        {"one from the middle leaves", {0, 1, 3, 4, 5}},
        {"the first leaves", {1, 3, 4, 5}},
        {"two swap", {1, 4, 3, 5}},
        {"one joins in front, one at the end", {2, 1, 4, 3, 5, 0}},
        {"reversed", {0, 5, 3, 4, 1, 2}},
        {"all but one leave", {4}},
        {"emptied", {}},
        {"all again", {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Labels wanted;
        for (int i : c.list)
            wanted.append(labels[i]);
        book->setLabels(wanted);
        context.save();

        ModelContext fresh(container);
        const auto copy = reloaded(book, fresh);
        EXPECT_EQ(names(copy->labels()), names(std::optional(wanted)));
        for (const auto& label : labels) {
            const auto stored = reloaded(label, fresh);
            // The expected order is the label's list in memory, which was updated by the edit of
            // the book. This checks the side that the test never assigns directly.
            EXPECT_EQ(names(stored->books()), names(label->books())) << qPrintable(label->name());
        }
    }
}

// Reading a list back orders its pairs by their stored places, so a gap or a repeat there reads
// back as well as the exact places do; the places themselves are checked here: after every save
// each pair is stored at its index in the list of either side.
TEST(RecordStoredPlacesTest, EveryListEditStoresEachPairAtItsIndexOnBothSides)
{
    // Declared first so that it is destroyed last, after the container and the context that use
    // the file in it.
    ScratchDirectory scratch;
    const QString path = scratch.file("library.store");
    const auto container = ModelContainer::open(librarySchema(), ModelConfiguration::file(path));
    ModelContext context(container);
    TwoBooks two = saveTwoBooks(context, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {9, 0, 4});
    const Labels& labels = two.labels;
    const auto &book = two.book, &other = two.other;

    // Each record's pairs by stored place: the other side's key at each place.
    const auto storedPlaces = [&] {
        // Opened anew for every call, after the save, and closed when the lambda returns. It reads
        // what reached the file, not what the context remembers.
        SqliteDatabase database = SqliteDatabase::open(path, SqliteOpenMode::readOnly);
        SqliteStatement rows(database,
                             QStringLiteral("SELECT owner, target, ownerPosition, targetPosition FROM _links"));
        // Each place holds a list of keys rather than one key, so two pairs stored at the same
        // place show up as a two-element list instead of one hiding the other.
        QHash<QUuid, QMap<qint64, QList<QUuid>>> places;
        while (rows.step()) {
            // Each row is filed twice: under its owner at ownerPosition with the target's key, and
            // under its target at targetPosition with the owner's key. One lookup by key then
            // works for books and labels alike.
            places[rows.uuidColumn(0)][rows.intColumn(2)].append(rows.uuidColumn(1));
            places[rows.uuidColumn(1)][rows.intColumn(3)].append(rows.uuidColumn(0));
        }
        return places;
    };
    const auto expectedPlaces = [](const auto& list) {
        QMap<qint64, QList<QUuid>> places;
        // A list of three gives places 0, 1 and 2 with one key each. Stored places 0, 1 and 3
        // would read back in the same order but fail this comparison.
        for (qsizetype i = 0; i < list.size(); ++i)
            places[i].append(list[i]->persistentKey());
        return places;
    };

    struct Case {
        const char* name;
        std::function<void()> edit;  // then the context saves
    };
    const auto joinLabel = [&](int label, std::initializer_list<const char*> titles) {
        for (const char* title : titles) {
            auto joining = makeBook(title);
            context.insert(joining);
            joining->setLabels(Labels{labels[label]});
        }
    };
    const auto keep = [&](QList<int> kept) {
        // The indexes are captured by value because the returned function runs long after this
        // call has ended. The label table and the book are references to objects that live for the
        // whole test.
        return [&labels, &book, kept] {
            Labels wanted;
            for (int i : kept)
                wanted.append(labels[i]);
            book->setLabels(wanted);
        };
    };
    // These run in sequence on one store, too. Label 9 is deleted part way through, so later cases
    // must not list it.
    const std::vector<Case> cases{
        {"one from the middle leaves", keep({0, 1, 2, 3, 5, 6, 7, 8, 9})},
        {"three far apart leave", keep({1, 2, 5, 6, 9})},
        {"the first leaves and one joins at the end", keep({2, 5, 6, 9, 0})},
        {"a label on both books is deleted", [&] { context.deleteRecord(labels[9]); }},
        {"one moves up from the end", keep({0, 2, 5, 6})},
        {"all but one are listed again after it", keep({6, 0, 1, 2, 3, 4, 5, 7, 8})},
        {"the last leaves", keep({6, 0, 1, 2, 3, 4, 5, 7})},
        {"new books join a label",
         [&] {
             joinLabel(4, {"n1", "n2", "n3"});
         }},
        // The joining book's pair is written first, at the label's end, where the pair that
        // moves down from there still is.
        {"a label's first book leaves as a new one joins at its end",
         [&] {
             // Falls back to a null pointer when the label has no books, which the assertion below
             // catches. ASSERT_TRUE returns only from this lambda, so the loop would still save
             // and compare.
             const auto first = labels[4]->books().value_or(Books()).value(0);
             ASSERT_TRUE(first);
             Labels kept = first->labels().value_or(Labels());
             kept.removeAll(labels[4]);
             first->setLabels(kept);
             joinLabel(4, {"n4"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit();
        context.save();
        const auto places = storedPlaces();
        // A record without stored pairs has no entry, and value() then gives an empty map, which
        // equals the expected places of an empty list.
        for (const auto& record : {book, other})
            EXPECT_EQ(places.value(record->persistentKey()), expectedPlaces(record->labels().value_or(Labels())))
                << qPrintable(record->title());
        for (const auto& label : labels) {
            // A deleted label is no longer registered and has no list to compare with the store.
            if (!label->modelContext())
                continue;
            EXPECT_EQ(places.value(label->persistentKey()), expectedPlaces(label->books().value_or(Books())))
                << qPrintable(label->name());
        }
    }
}

TEST_F(RecordTest, BothSidesOfAPairAgreeInTheStoreEvenWhenOneSideIsStale)
{
    auto book = makeBook("b");
    auto label = makeLabel("l");
    context.insert(book);
    book->setLabels(Labels{label});
    context.save();
    ASSERT_EQ(names(label->books()), QStringList{"b"});  // both sides in memory here

    ModelContext elsewhere(container);
    // Removes the pair through the book, in another context. The label object of the first context
    // isn't told.
    elsewhere.fetch<Book>()[0]->setLabels(Labels{});
    elsewhere.save();

    // The book follows the store on the next fetch; the label's list is still the old one.
    const auto books = context.fetch<Book>();
    EXPECT_EQ(books[0]->labels(), Labels{});
    // Here the label's list in memory already names the book while the store has no such pair. A
    // save that trusted the label's side would find nothing new and lose the link.
    books[0]->setLabels(Labels{label});
    context.save();

    ModelContext fresh(container);
    EXPECT_EQ(names(fresh.fetch<Book>()[0]->labels()), QStringList{"l"});
    EXPECT_EQ(names(fresh.fetch<Label>()[0]->books()), QStringList{"b"});
}

TEST_F(RecordTest, AbsentListIsDistinctFromEmptyOne)
{
    auto absent = makeBook("absent");
    auto empty = makeBook("empty");
    empty->setLabels(Labels{});
    context.insert(absent);
    context.insert(empty);
    context.save();

    ModelContext fresh(container);
    // No list was ever assigned to this book, and that has to come back as nullopt. Assigning an
    // empty list is a value of its own.
    EXPECT_EQ(reloaded(absent, fresh)->labels(), std::nullopt);
    EXPECT_EQ(reloaded(empty, fresh)->labels(), Labels{});
    EXPECT_EQ(reloaded(absent, fresh)->notes(), std::nullopt);
}

TEST_F(RecordTest, OneToManyThroughTheChildKeepsOrderAndMovesChildren)
{
    auto first = makeBook("first");
    auto second = makeBook("second");
    auto n1 = makeNote("n1");
    auto n2 = makeNote("n2");
    auto n3 = makeNote("n3");
    context.insert(first);
    context.insert(second);
    first->setNotes(QList<std::shared_ptr<Note>>{n3, n1, n2});
    EXPECT_EQ(n1->book(), first);
    context.save();

    // Setting the new owner also takes the note out of the old owner's list: n3, n1, n2 becomes
    // n3, n2, without any call on the first book.
    n1->setBook(second);  // a child has one owner
    EXPECT_EQ(names(first->notes()), QStringList({"n3", "n2"}));
    EXPECT_EQ(names(second->notes()), QStringList{"n1"});
    n2->setBook(nullptr);
    context.save();

    ModelContext fresh(container);
    EXPECT_EQ(names(reloaded(first, fresh)->notes()), QStringList{"n3"});
    EXPECT_EQ(names(reloaded(second, fresh)->notes()), QStringList{"n1"});
    EXPECT_EQ(reloaded(n2, fresh)->book(), nullptr);
    // Pointer equality is enough here because both sides are read through the same context, which
    // keeps one object per row.
    EXPECT_EQ(reloaded(n1, fresh)->book(), reloaded(second, fresh));
}

TEST_F(RecordTest, DeleteRulesCascadeToNotesAndNullifyLabels)
{
    auto book = makeBook("doomed");
    auto survivor = makeBook("survivor");
    context.insert(book);
    context.insert(survivor);
    Labels labels{makeLabel("x"), makeLabel("y"), makeLabel("z")};
    book->setLabels(labels);
    survivor->setLabels(Labels{labels[0]});
    // The test keeps no pointer to this note. Linking it to a registered book is what brings it
    // into the context, so the save includes it.
    makeNote("n1")->setBook(book);
    makeNote("n2")->setBook(book);
    auto kept = makeNote("kept");
    kept->setBook(survivor);
    context.save();

    context.deleteRecord(book);
    context.save();
    ModelContext fresh(container);
    EXPECT_EQ(titles(fresh.fetch<Book>()), QStringList{"survivor"});
    // Labels are only unlinked, so all three stay, even y and z, which had no book but the deleted
    // one. Notes go with their book, which leaves just the survivor's.
    EXPECT_EQ(fresh.fetch<Label>().size(), 3);
    for (const auto& label : fresh.fetch<Label>())
        EXPECT_FALSE(names(label->books()).contains("doomed"));
    EXPECT_EQ(names(fresh.fetch<Label>()[0]->books()), QStringList{"survivor"});
    ASSERT_EQ(fresh.fetch<Note>().size(), 1);
    EXPECT_EQ(fresh.fetch<Note>()[0]->text(), "kept");

    // Deleting the other side leaves the owner in place without it.
    auto label = fresh.fetch<Label>()[0];
    auto note = fresh.fetch<Note>()[0];
    fresh.deleteRecord(label);
    fresh.deleteRecord(note);
    auto stillThere = fresh.fetch<Book>()[0];
    // Checked before the save: the deletes already show in the owner's lists, and a list that
    // loses its last member becomes empty, not absent.
    EXPECT_EQ(stillThere->labels(), Labels{});
    EXPECT_EQ(stillThere->notes(), QList<std::shared_ptr<Note>>{});
    fresh.save();
    EXPECT_EQ(titles(ModelContext(container).fetch<Book>()), QStringList{"survivor"});
}

TEST_F(RecordTest, LinkingARegisteredRecordToATransientOneInsertsTheTransientGraph)
{
    auto book = makeBook("registered");
    context.insert(book);
    context.save();

    auto label = makeLabel("new");
    auto note = makeNote("new note");
    auto labelsBook = makeBook("linked through the label");
    label->setBooks(Books{labelsBook});  // transient with transient: both stay outside
    EXPECT_EQ(label->modelContext(), nullptr);

    // Registration spreads along the links: the book brings in the label, and the label brings in
    // the book it was linked to beforehand.
    book->setLabels(Labels{label});
    note->setBook(book);
    EXPECT_EQ(label->modelContext(), &context);
    EXPECT_EQ(labelsBook->modelContext(), &context);
    EXPECT_EQ(note->modelContext(), &context);
    // The link made while the label was still outside the context keeps its place, and the new one
    // goes after it.
    EXPECT_EQ(names(label->books()), QStringList({"linked through the label", "registered"}));
    context.save();

    ModelContext fresh(container);
    EXPECT_EQ(titles(fresh.fetch<Book>()), QStringList({"registered", "linked through the label"}));
    EXPECT_EQ(fresh.fetch<Note>()[0]->book()->title(), "registered");

    // Rolling back drops the inserts and cuts their links to records that stay registered.
    auto extra = makeLabel("dropped");
    // Left unsaved on purpose, so the rollback has both a pending insert and a changed list to
    // undo.
    book->setLabels(Labels{label, extra});
    context.rollback();
    EXPECT_EQ(extra->modelContext(), nullptr);
    EXPECT_EQ(extra->books(), Books{});
    EXPECT_EQ(names(book->labels()), QStringList{"new"});
}

TEST_F(RecordTest, DeletingAPendingInsertUnregistersItAndItsCascadedChildren)
{
    auto book = makeBook("pending");
    auto note = makeNote("pending note");
    context.insert(book);
    note->setBook(book);
    context.deleteRecord(book);
    EXPECT_EQ(book->modelContext(), nullptr);
    EXPECT_EQ(note->modelContext(), nullptr);
    // The insert and the delete cancel out. Neither record ever reached the store, so nothing is
    // left to write.
    EXPECT_FALSE(context.hasChanges());
    context.save();
    EXPECT_TRUE(ModelContext(container).fetch<Note>().isEmpty());
}

TEST(RecordDeathTest, LinkingRecordsOfTwoContextsAborts)
{
    // In this style the child process runs the test again from its start instead of continuing
    // from a fork in the middle, which is the sounder choice when the process may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryStore store;
    ModelContext other(store.container);
    auto book = makeBook("b");
    auto label = makeLabel("l");
    store.context.insert(book);
    other.insert(label);
    // The statement runs in the child process only, so the records here stay unlinked. The text is
    // matched against what the child writes to standard error, so changing that message means
    // changing this line.
    EXPECT_DEATH(book->setLabels(QList<std::shared_ptr<Label>>{label}), "two different contexts");
}

}  // namespace
}  // namespace pellora::test
