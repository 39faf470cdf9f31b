/*
 * Checks the context that sits between record objects and the store: it keeps one object per row,
 * gathers changes, and writes them at save. Much of it works by comparison: a context that has
 * read and edited things must show what a new context reads, or what filtering a full fetch gives.
 * Other views come from a second context on the same container, which sees committed data, and
 * from a second container on the same file. Some case tables run in order on shared objects, so a
 * case starts from what the earlier ones left. Injected faults break fetches and saves midway.
 */
#include "TestRecords.h"

#include "tests/support/StoreSnapshot.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WriteFaultLoop.h"

#include <gtest/gtest.h>
#include <thread>

namespace pellora::test {
namespace {

// One store file, opened by two connections.
struct TwoConnections {
    // Member order matters: path needs scratch, both containers need path, and on destruction the
    // containers go before the directory with their file.
    ScratchDirectory scratch;
    QString path = scratch.file("library.store");
    std::shared_ptr<ModelContainer> mine = ModelContainer::open(librarySchema(), ModelConfiguration::file(path));
    std::shared_ptr<ModelContainer> theirs = ModelContainer::open(librarySchema(), ModelConfiguration::file(path));
};

class ModelContextTest : public ::testing::Test {
protected:
    // Declared before context, which is built from it and destroyed first. An in-memory store is
    // not shared between containers, so a second view of it has to be another context on this
    // container.
    std::shared_ptr<ModelContainer> container = ModelContainer::open(librarySchema(), ModelConfiguration::memory());
    ModelContext context{container};

    // The stored state as a context with no pending changes sees it.
    QStringList storedTitles() { return titles(ModelContext(container).fetch<Book>()); }

    // The save commits whatever else is pending in the context, not just this book. The object
    // returned is the one the context goes on tracking.
    std::shared_ptr<Book> savedBook(const QString& title)
    {
        auto book = makeBook(title);
        context.insert(book);
        context.save();
        return book;
    }
};

TEST_F(ModelContextTest, IdentityMapGivesOneObjectPerRowPerContext)
{
    savedBook("Dune");
    ModelContext other(container);
    const auto first = other.fetch<Book>();
    const auto second = other.fetch<Book>();
    ASSERT_EQ(first.size(), 1);
    // Shared pointers compare by address, so this asks for the same object and not just equal
    // values.
    EXPECT_EQ(first[0], second[0]);
    EXPECT_EQ(first[0]->modelContext(), &other);

    const auto elsewhere = ModelContext(container).fetch<Book>();
    EXPECT_NE(elsewhere[0], first[0]);
    // The other context made its own object for the row; the persistent key is what ties the two
    // together.
    EXPECT_EQ(elsewhere[0]->persistentKey(), first[0]->persistentKey());
}

TEST_F(ModelContextTest, RecordsSharingAnIdStaySeparateAndKeepTheirKeyOnSave)
{
    auto a = makeBook("a");
    auto b = makeBook("b");
    // The id is ordinary data that may repeat; the persistent key tells the rows apart and is
    // fixed before the insert.
    b->setId(a->id());
    const QUuid keyBefore = a->persistentKey();
    context.insert(a);
    context.insert(b);
    context.save();
    EXPECT_EQ(a->persistentKey(), keyBefore);

    const auto fetched = ModelContext(container).fetch<Book>();
    ASSERT_EQ(fetched.size(), 2);
    EXPECT_EQ(fetched[0]->id(), fetched[1]->id());
    EXPECT_EQ(fetched[0]->persistentKey(), a->persistentKey());
    EXPECT_EQ(fetched[1]->persistentKey(), b->persistentKey());
}

TEST_F(ModelContextTest, LifecycleOfContextMembership)
{
    auto book = makeBook("draft");
    EXPECT_EQ(book->modelContext(), nullptr);
    book->setTitle("still transient");  // readable and writable without a context
    context.insert(book);
    EXPECT_EQ(book->modelContext(), &context);
    // Undoes the insert but not the title, which was set before the book joined the context.
    context.rollback();
    EXPECT_EQ(book->modelContext(), nullptr);
    EXPECT_EQ(book->title(), "still transient");

    context.insert(book);
    context.deleteRecord(book);  // a pending insert only leaves the context
    EXPECT_EQ(book->modelContext(), nullptr);
    EXPECT_FALSE(context.hasChanges());
    EXPECT_TRUE(context.fetch<Book>().isEmpty());

    auto stored = savedBook("kept");
    context.deleteRecord(stored);
    EXPECT_EQ(stored->modelContext(), nullptr);
    EXPECT_TRUE(stored->isDeleted());
    context.save();
    EXPECT_TRUE(stored->isDeleted());
    EXPECT_EQ(stored->title(), "kept");  // deleted records stay valid memory
    EXPECT_TRUE(storedTitles().isEmpty());
}

TEST_F(ModelContextTest, FetchListsStoredRowsThenPendingInsertsWithoutPendingDeletes)
{
    for (const char* title : {"a", "b", "c"})
        context.insert(makeBook(title));
    context.save();
    auto d = makeBook("d");
    context.insert(d);
    context.save();

    const auto stored = context.fetch<Book>();
    stored[0]->setTitle("a changed");
    context.deleteRecord(stored[1]);
    context.insert(makeBook("e"));
    context.insert(makeBook("f"));

    // Stored rows come first in their order, with the pending title and without b, then e and f as
    // inserted. The store itself still has the four old titles.
    EXPECT_EQ(titles(context.fetch<Book>()), QStringList({"a changed", "c", "d", "e", "f"}));
    EXPECT_EQ(storedTitles(), QStringList({"a", "b", "c", "d"}));
}

// A lookup by one field's value is the full fetch filtered by what each record holds now: stored
// rows in order, pending changes to and from the value, pending deletes and inserts, rows another
// context saved since, and ids shared by several records.
TEST_F(ModelContextTest, FetchMatchingIsTheFetchFilteredByTheCurrentValue)
{
    const QUuid shared = QUuid::createUuid();
    for (const auto& [title, status] : {std::pair{"a", "x"}, {"b", "y"}, {"c", "x"}, {"d", "x"}, {"e", "y"}}) {
        auto book = makeBook(title);
        book->setStatusRaw(status);
        if (book->title() == "a" || book->title() == "c")
            book->setId(shared);
        context.insert(book);
    }
    context.save();

    ModelContext reader(container);
    const auto books = reader.fetch<Book>();
    // In the reader b moves to x, c to y, d is deleted and f joins with x, all pending.
    books[1]->setStatusRaw("x");
    books[2]->setStatusRaw("y");
    reader.deleteRecord(books[3]);
    auto f = makeBook("f");
    f->setStatusRaw("x");
    f->setId(shared);
    reader.insert(f);
    QStringList notified;
    books[4]->observe([&](const QString& field) { notified.append(field); });

    // Now the other context commits: a becomes y, e becomes x and g arrives with x.
    const auto saved = context.fetch<Book>();
    saved[0]->setStatusRaw("y");
    saved[4]->setStatusRaw("x");
    auto g = makeBook("g");
    g->setStatusRaw("x");
    context.insert(g);
    context.save();

    struct Case {
        const char* name;
        int field;
        FieldValue value;
        QStringList titles;
    };
    // The first case runs before any full fetch has refreshed the reader's objects.
    const Case cases[] = {
        {"status x", Book::statusRawFieldIndex(), QStringLiteral("x"), {"b", "e", "g", "f"}},
        {"status y", Book::statusRawFieldIndex(), QStringLiteral("y"), {"a", "c"}},
        {"no such status", Book::statusRawFieldIndex(), QStringLiteral("z"), {}},
        {"shared id", Book::idFieldIndex(), shared, {"a", "c", "f"}},
        {"unread", Book::isReadFieldIndex(), false, {"a", "b", "c", "e", "g", "f"}},
    };
    // Over the stored order a, b, c, d, e, g the reader's pending b counts as x and c as y, d is
    // left out, and pending f comes last: x gives b, e, g, f and y gives a, c.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto matching = reader.fetchMatching<Book>(c.field, c.value);
        EXPECT_EQ(titles(matching), c.titles);
        QList<std::shared_ptr<Book>> filtered;
        for (const auto& book : reader.fetch<Book>())
            if (sameFieldValue(book->value(c.field), c.value))
                filtered.append(book);
        EXPECT_EQ(matching, filtered);
    }
    // Ten reads and one notification: reading an unchanged row again tells observers nothing.
    EXPECT_EQ(notified, QStringList{"statusRaw"});  // e, refreshed by the first lookup
    EXPECT_EQ(books[2]->statusRaw(), "y");          // pending changes are kept
}

TEST_F(ModelContextTest, SecondContextSeesCommittedDataOnly)
{
    ModelContext second(container);
    context.insert(makeBook("unsaved"));
    EXPECT_TRUE(second.fetch<Book>().isEmpty());
    context.save();
    EXPECT_EQ(titles(second.fetch<Book>()), QStringList{"unsaved"});
}

TEST_F(ModelContextTest, FetchRefreshesUntouchedObjectsButKeepsPendingChanges)
{
    savedBook("one");
    savedBook("two");
    ModelContext reader(container);
    auto seen = reader.fetch<Book>();
    // Both rows are saved elsewhere afterwards. The first object has no pending change and takes
    // the new title in place, with a notification; the second keeps the edit made here.
    seen[1]->setTitle("two, edited here");
    QStringList notified;
    seen[0]->observe([&](const QString& field) { notified.append(field); });

    auto writers = context.fetch<Book>();
    writers[0]->setTitle("one, saved elsewhere");
    writers[1]->setTitle("two, saved elsewhere");
    context.save();

    const auto again = reader.fetch<Book>();
    EXPECT_EQ(again[0], seen[0]);
    EXPECT_EQ(titles(again), QStringList({"one, saved elsewhere", "two, edited here"}));
    EXPECT_EQ(notified, QStringList{"title"});
    EXPECT_TRUE(reader.hasChanges());  // the edit is still pending
}

// A fetch with nothing committed since the last one reuses what that one read; a commit by this
// container or by another connection to the file, an object skipped while it had pending changes,
// pending deletes and rollbacks all show exactly as a full read would show them.
TEST_F(ModelContextTest, RepeatedFetchesFollowEveryCommitAndPendingChange)
{
    TwoConnections files;
    const auto& mine = files.mine;
    const auto& theirs = files.theirs;
    // reader and writer share one container while remote goes through the other connection, so a
    // commit can reach the reader by either way.
    ModelContext reader(mine);
    ModelContext writer(mine);
    ModelContext remote(theirs);
    auto label = makeLabel("label");
    auto first = makeBook("first");
    first->setLabels(QList<std::shared_ptr<Label>>{label});
    writer.insert(label);
    writer.insert(first);
    writer.save();

    auto seen = reader.fetch<Book>();
    ASSERT_EQ(titles(seen), QStringList{"first"});
    // Brings the links into memory, so the later removal of the label has to replace links that
    // were already read.
    EXPECT_EQ(names(seen[0]->labels()), QStringList{"label"});
    EXPECT_EQ(reader.fetch<Book>(), seen);  // nothing new: the same objects

    // Another context of this container saves: the untouched object follows, a new row appears.
    writer.fetch<Book>()[0]->setTitle("first, renamed");
    writer.insert(makeBook("second"));
    writer.save();
    EXPECT_EQ(titles(reader.fetch<Book>()), QStringList({"first, renamed", "second"}));

    // Another connection commits while the reader has a pending change on the first book: that
    // book keeps its edit, and once rolled back it takes the remote title at the next fetch.
    seen = reader.fetch<Book>();
    seen[0]->setTitle("edited here");
    remote.fetch<Book>()[0]->setTitle("renamed remotely");
    remote.save();
    EXPECT_EQ(titles(reader.fetch<Book>()), QStringList({"edited here", "second"}));
    // No commit has come since the fetch above, yet that fetch passed over the edited book. The
    // context must still know that its row is out of date, or the next fetch would bring back
    // "first, renamed".
    reader.rollback();
    EXPECT_EQ(titles(reader.fetch<Book>()), QStringList({"renamed remotely", "second"}));

    // Links changed by another connection are read again too.
    auto remoteBook = remote.fetch<Book>()[0];
    remoteBook->setLabels(QList<std::shared_ptr<Label>>{});
    remote.save();
    EXPECT_EQ(names(reader.fetch<Book>()[0]->labels()), QStringList{});

    // Pending deletes and inserts of the reader itself, and their rollback.
    seen = reader.fetch<Book>();
    reader.deleteRecord(seen[1]);
    reader.insert(makeBook("third"));
    EXPECT_EQ(titles(reader.fetch<Book>()), QStringList({"renamed remotely", "third"}));
    reader.rollback();
    EXPECT_EQ(titles(reader.fetch<Book>()), QStringList({"renamed remotely", "second"}));
    // Undoing the delete brings back the same object, not a new one for the row.
    EXPECT_EQ(reader.fetch<Book>()[1], seen[1]);
}

// The library as a context shows it: each book in fetch order with its labels and notes, each note
// with its book, each label with its books, and the books a lookup by status finds.
QStringList view(ModelContext& context)
{
    QStringList lines;
    for (const auto& book : context.fetch<Book>())
        lines.append(QStringLiteral("book %1 [%2] (%3)")
                         .arg(book->title(), names(book->labels()).join(u','), names(book->notes()).join(u',')));
    for (const auto& note : context.fetch<Note>())
        lines.append(QStringLiteral("note %1 of %2").arg(note->text(), note->book() ? note->book()->title() : "none"));
    for (const auto& label : context.fetch<Label>())
        lines.append(QStringLiteral("label %1 on %2").arg(label->name(), names(label->books()).join(u',')));
    // Goes through the lookup by value, so a lookup that disagrees with the full fetch above would
    // show in the text as well.
    lines.append(QStringLiteral("status x: ")
                 + titles(context.fetchMatching<Book>(Book::statusRawFieldIndex(), QStringLiteral("x"))).join(u','));
    return lines;
}

// After each of its own saves a context that read the library before shows exactly what a fresh
// context reads from the store, also when another connection committed in between.
TEST_F(ModelContextTest, OwnSavesLeaveTheContextShowingWhatTheStoreHolds)
{
    TwoConnections files;
    const auto& mine = files.mine;
    const auto& theirs = files.theirs;
    ModelContext writer(mine);
    ModelContext remote(theirs);
    auto red = makeLabel("red"), blue = makeLabel("blue");
    for (const char* title : {"a", "b", "c"}) {
        auto book = makeBook(title);
        book->setStatusRaw("x");
        book->setLabels(QList<std::shared_ptr<Label>>{red});
        book->setNotes(QList<std::shared_ptr<Note>>{makeNote(QStringLiteral("%11").arg(title)),
                                                    makeNote(QStringLiteral("%12").arg(title))});
        writer.insert(book);
    }
    // Red joins the context through the books' labels; blue has no link yet and must be inserted
    // itself.
    writer.insert(blue);
    writer.save();

    // Finds a book by the title it has at the moment, so later cases ask for "a2" after the first
    // has renamed "a". The edits use the result at once, so the title must exist.
    const auto book = [&](const char* title) {
        for (const auto& candidate : writer.fetch<Book>())
            if (candidate->title() == title)
                return candidate;
        return std::shared_ptr<Book>();
    };
    std::shared_ptr<Book> gone;
    struct Case {
        const char* name;
        std::function<void()> edit;  // then the writer saves
    };
    // The cases build on each other: the delete of the many books needs the insert before it, and
    // the last one uses the book kept by that delete.
    const std::vector<Case> cases{
        {"a value and a lookup field",
         [&] {
             book("a")->setTitle("a2");
             book("c")->setStatusRaw("y");
         }},
        {"an insert with links to read rows",
         [&] {
             auto d = makeBook("d");
             d->setStatusRaw("x");
             d->setLabels(QList<std::shared_ptr<Label>>{blue, red});
             d->setNotes(QList<std::shared_ptr<Note>>{writer.fetch<Note>().front()});
             writer.insert(d);
         }},
        {"a delete that cascades to notes and unlinks labels", [&] { writer.deleteRecord(book("b")); }},
        {"a note moved, a label dropped",
         [&] {
             const auto c = book("c");
             c->setNotes(QList<std::shared_ptr<Note>>{makeNote("c3")});
             c->setLabels(QList<std::shared_ptr<Label>>{blue});
             // A note has one book, so adding c3 to the list of a2 must also take it away from c.
             // The list of a2 may be absent, hence the value_or.
             book("a2")->setNotes(book("a2")->notes().value_or(QList<std::shared_ptr<Note>>{}) + c->notes().value());
         }},
        {"another connection commits first",
         [&] {
             // Commits after the writer's last read and before its save. The writer must not take
             // its rows for current just because its own save went through.
             remote.fetch<Book>().front()->setTitle("a renamed elsewhere");
             remote.save();
             writer.insert(makeBook("e"));
         }},
        {"a label deleted", [&] { writer.deleteRecord(writer.fetch<Label>().front()); }},
        {"forty books added",
         [&] {
             for (int i = 0; i < 40; ++i) {
                 auto many = makeBook(QStringLiteral("many %1").arg(i));
                 many->setStatusRaw("x");
                 writer.insert(many);
             }
         }},
        {"forty books deleted in one save",
         [&] {
             for (const auto& candidate : writer.fetch<Book>())
                 if (candidate->title().startsWith("many")) {
                     // Ends up holding the last of the forty, which keeps the object alive for the
                     // next case.
                     gone = candidate;
                     writer.deleteRecord(candidate);
                 }
         }},
        {"a deleted book inserted again", [&] { writer.insert(gone); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is dropped; the call fills the context, so that the check below tests what
        // the save did to rows and links already read.
        view(writer);  // what the writer read last
        c.edit();
        writer.save();
        ModelContext fresh(mine);
        EXPECT_EQ(view(writer), view(fresh));
    }
}

// The stored records a context offers without reading, with their saved values, are the rows a
// fresh context reads; once the store may hold something else, it offers none.
TEST_F(ModelContextTest, CurrentStoredRecordsAreWhatAFreshContextReads)
{
    TwoConnections files;
    const auto& mine = files.mine;
    const auto& theirs = files.theirs;
    ModelContext writer(mine);
    for (const char* title : {"a", "b", "c"})
        writer.insert(makeBook(title));
    writer.save();
    ModelContext reader(mine);
    // Reads saved values and not current ones. An absent offer turns into an empty list, so
    // absence has to be checked separately.
    const auto savedTitles = [&](const std::optional<QList<std::shared_ptr<Record>>>& records) {
        QStringList result;
        for (const auto& record : records.value_or(QList<std::shared_ptr<Record>>{}))
            result.append(reader.readSaved<QString>(*record, Book::titleFieldIndex()));
        return result;
    };
    const auto freshTitles = [&] { return titles(ModelContext(mine).fetch<Book>()); };

    EXPECT_FALSE(reader.currentStoredRecords(Book::recordType())) << "nothing read yet";
    const auto books = reader.fetch<Book>();
    ASSERT_EQ(books.size(), 3);

    struct Case {
        const char* name;
        std::function<void()> step;
        std::optional<QStringList> offered;  // absent: none offered
    };
    // Pending edits leave the offer at a, b, c, since saved values count; the reader's own save
    // moves it to a2, c, d. A commit from elsewhere, in this container or through the other
    // connection, withdraws it until the reader fetches again.
    const std::vector<Case> cases{
        {"just read", [] {}, QStringList{"a", "b", "c"}},
        {"a pending change, insert and delete",
         [&] {
             books[0]->setTitle("a2");
             reader.insert(makeBook("d"));
             reader.deleteRecord(books[1]);
         },
         QStringList{"a", "b", "c"}},
        {"after its own save", [&] { reader.save(); }, QStringList{"a2", "c", "d"}},
        {"another context of the container saved",
         [&] {
             writer.insert(makeBook("e"));
             writer.save();
         },
         std::nullopt},
        {"read again", [&] { reader.fetch<Book>(); }, QStringList{"a2", "c", "d", "e"}},
        {"another connection saved",
         [&] {
             ModelContext remote(theirs);
             remote.insert(makeBook("f"));
             remote.save();
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.step();
        const auto offered = reader.currentStoredRecords(Book::recordType());
        // The lookup by value must be offered or withheld together with the full list. Title c is
        // in each offered state, so one expected answer fits them all.
        const auto matching = reader.currentStoredMatching(Book::recordType(), Book::titleFieldIndex(),
                                                           FieldValue(QStringLiteral("c")));
        ASSERT_EQ(offered.has_value(), c.offered.has_value());
        ASSERT_EQ(matching.has_value(), c.offered.has_value());
        if (!offered)
            continue;
        EXPECT_EQ(savedTitles(offered), *c.offered);
        EXPECT_EQ(savedTitles(matching), QStringList{"c"});
        if (!reader.hasChanges()) {
            EXPECT_EQ(savedTitles(offered), freshTitles());
        }
    }
    EXPECT_EQ(books[0]->title(), QStringLiteral("a2"));
}

// Lookups by value answer from kept keys while the rows are current; whatever happens to the
// objects in between, they give what filtering every record would.
TEST_F(ModelContextTest, LookupsByValueAreTheFilteredRecordsAfterEveryEdit)
{
    // More books than the index lets change before it is made again.
    constexpr int count = 120;
    // Every third book gets x, which makes 40 with x and 80 with y; z has none until a case sets
    // it.
    for (int i = 0; i < count; ++i) {
        auto book = makeBook(QStringLiteral("t%1").arg(i));
        book->setStatusRaw(i % 3 == 0 ? QStringLiteral("x") : QStringLiteral("y"));
        context.insert(book);
    }
    context.save();
    // Kept for the whole test and indexed by creation number. A deleted book stays in this list,
    // so books[9] can be inserted again.
    QList<std::shared_ptr<Book>> books = context.fetch<Book>();
    // The key is the first two characters: "t1" covers t1, t10 to t19 and t100 to t119, which is
    // 31 books, and "t9" covers t9 and t90 to t99, which is 11.
    const auto initial = [](const Record& record) { return static_cast<const Book&>(record).title().left(2); };
    // Its address goes along with the key function in each lookup, so it is static and stays the
    // same from case to case.
    static const int keyName = 0;

    struct Case {
        const char* name;
        std::function<void()> step;
    };
    const std::vector<Case> cases{
        {"just read", [] {}},
        {"a value changed to match, another away",
         [&] {
             // Book 1 moves from y to x and book 3 from x to z, while book 4 gets a title that
             // puts it under "t9"; both kinds of lookup must follow before the save.
             books[1]->setStatusRaw("x");
             books[3]->setStatusRaw("z");
             books[4]->setTitle("t9 moved");
         }},
        {"saved", [&] { context.save(); }},
        {"changed and rolled back",
         [&] {
             // Book 6 held x and book 7 held y; after the rollback both must be found under those
             // again.
             books[6]->setStatusRaw("y");
             books[7]->setStatusRaw("x");
             context.rollback();
         }},
        {"deleted, pending", [&] { context.deleteRecord(books[9]); }},
        {"deleted and saved", [&] { context.save(); }},
        {"the deleted one inserted again",
         [&] {
             books[9]->setStatusRaw("x");
             context.insert(books[9]);
         }},
        {"inserted and saved",
         [&] {
             auto book = makeBook("t1 new");
             book->setStatusRaw("x");
             context.insert(book);
             context.save();
         }},
        {"several inserted in one save, sharing keys",
         [&] {
             for (const char* title : {"t1 first", "t9 second", "t1 third", "t1 fourth"}) {
                 auto book = makeBook(QString::fromLatin1(title));
                 // The second character decides: the t1 titles get x and the t9 title gets z, so
                 // the new books share keys with each other and with stored ones.
                 book->setStatusRaw(title[1] == '1' ? "x" : "z");
                 context.insert(book);
             }
             context.save();
         }},
        {"inside a held save",
         [&] {
             // The save in here is held back and committed when the call ends, so the lookups must
             // also follow changes that were saved in this way.
             context.savingOnce([&] {
                 books[12]->setStatusRaw("y");
                 books[13]->setStatusRaw("x");
                 context.save();
                 books[15]->setStatusRaw("x");
             });
         }},
        {"most of them changed",
         [&] {
             // Sixty books change here, half of those made at the start, against the few changed
             // by each case before.
             for (int i = 0; i < count; i += 2)
                 books[i]->setStatusRaw(books[i]->statusRaw() == "x" ? "y" : "x");
         }},
        {"and saved", [&] { context.save(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.step();
        const QList<std::shared_ptr<Book>> all = context.fetch<Book>();
        for (const QString& status : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}) {
            QList<std::shared_ptr<Book>> filtered;
            for (const auto& book : all)
                if (book->statusRaw() == status)
                    filtered.append(book);
            EXPECT_EQ(context.fetchMatching<Book>(Book::statusRawFieldIndex(), status), filtered) << qPrintable(status);
        }
        for (const QString& key : {QStringLiteral("t1"), QStringLiteral("t9")}) {
            QList<std::shared_ptr<Record>> filtered;
            for (const auto& book : all)
                if (initial(*book) == key)
                    filtered.append(book);
            EXPECT_EQ(context.fetchWhereKey(Book::recordType(), &keyName, initial, key), filtered) << qPrintable(key);
        }
        const auto stored = context.currentStoredRecords(Book::recordType());
        // Must be present after each step: the fetch above has just read the type, and no other
        // context saves here.
        ASSERT_TRUE(stored);
        // Built from saved values, so a pending change does not move a record here, unlike in the
        // lookups above, which go by current values.
        QList<std::shared_ptr<Record>> storedX;
        for (const auto& record : *stored)
            if (context.readSaved<QString>(*record, Book::statusRawFieldIndex()) == "x")
                storedX.append(record);
        EXPECT_EQ(context.currentStoredMatching(Book::recordType(), Book::statusRawFieldIndex(),
                                                FieldValue(QStringLiteral("x"))),
                  storedX);
    }
}

// Links read for many records at once are those each record reads by itself: same targets in the
// same order, targets not yet in memory read, deleted ones left out, links already read untouched.
// Both ways of reading them together: every pair at once, for most of the records, and each
// record's own pairs, for a small part of many.
TEST_F(ModelContextTest, LinksLoadedTogetherAreThoseLoadedOneByOne)
{
    struct Case {
        const char* name;
        int books;
        int loaded;  // the first books, read together
    };
    const QList<Case> cases{{"most of the records", 40, 40}, {"a small part of many", 400, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto store = ModelContainer::open(librarySchema(), ModelConfiguration::memory());
        ModelContext writer(store);
        QList<std::shared_ptr<Label>> labels;
        for (int i = 0; i < 6; ++i)
            labels.append(makeLabel(QStringLiteral("l%1").arg(i)));
        for (int i = 0; i < c.books; ++i) {
            auto book = makeBook(QStringLiteral("b%1").arg(i));
            QList<std::shared_ptr<Label>> chosen;
            // Book i gets i % 4 labels, all different since j * 7 steps on by one place in a list
            // of six. For book 3 that is l3, l4 and l5, reversed to l5, l4, l3, so link order is
            // not creation order.
            for (int j = 0; j < i % 4; ++j)
                chosen.append(labels[(i * 5 + j * 7) % labels.size()]);
            std::reverse(chosen.begin(), chosen.end());
            book->setLabels(chosen);
            writer.insert(book);
        }
        writer.save();

        const auto labelsOf = [&](ModelContext& reader, bool together) {
            const QList<std::shared_ptr<Book>> books = reader.fetch<Book>().mid(0, c.loaded);
            // Only a few labels are in memory before the links are read.
            const auto inMemory = reader.fetchMatching<Label>(Label::nameFieldIndex(), QStringLiteral("l2"));
            // A pending delete, so l2 must be missing from the links read afterwards: book 10 is
            // stored with l3 and l2 and shows just l3.
            reader.deleteRecord(inMemory.value(0));
            // Book 3 is stored with three labels. The list emptied here is a pending change that
            // the joint read must not overwrite.
            books[3]->setLabels(QList<std::shared_ptr<Label>>{});
            if (together)
                reader.loadLinks(QList<std::shared_ptr<Record>>(books.begin(), books.end()), Book::labelsFieldIndex());
            QStringList listed;
            for (const auto& book : books)
                listed.append(book->title() + QLatin1Char(':') + names(book->labels()).join(u','));
            return listed;
        };
        // Two contexts, because links stay in memory once read and the second way would otherwise
        // find the work done by the first.
        ModelContext oneByOne(store);
        ModelContext together(store);
        const QStringList expected = labelsOf(oneByOne, false);
        EXPECT_EQ(labelsOf(together, true), expected);
        // Checks the expected text itself, since two equally wrong results would pass the
        // comparison.
        EXPECT_TRUE(expected.contains(QStringLiteral("b3:")));
        EXPECT_FALSE(expected.join(u' ').contains(QStringLiteral("l2")));
    }
}

// Saves held back commit once at the end; meanwhile the context's view of the stored state is
// what they would have left, and a failure leaves nothing of them.
TEST_F(ModelContextTest, SavingOnceCommitsHeldSavesTogetherOrNotAtAll)
{
    auto a = savedBook("a");
    auto b = savedBook("b");
    // Reads the type once, since a context that has read nothing offers no stored records and
    // savedTitles would come out empty.
    context.fetch<Book>();
    int commits = 0;
    QObject::connect(&context, &ModelContext::didSave, [&] { ++commits; });
    const auto savedTitles = [&] {
        QStringList result;
        for (const auto& record :
             context.currentStoredRecords(Book::recordType()).value_or(QList<std::shared_ptr<Record>>{}))
            result.append(context.readSaved<QString>(*record, Book::titleFieldIndex()));
        return result;
    };

    context.savingOnce([&] {
        a->setTitle("a2");
        context.insert(makeBook("c"));
        context.save();
        EXPECT_EQ(storedTitles(), (QStringList{"a", "b"})) << "nothing committed yet";
        EXPECT_EQ(savedTitles(), (QStringList{"a2", "b", "c"}));
        a->setTitle("a3");
        context.deleteRecord(b);
        // The first held save has already moved the saved value to a2, while the object shows the
        // unsaved a3.
        EXPECT_EQ(context.readSaved<QString>(*a, Book::titleFieldIndex()), QStringLiteral("a2"));
        // The nested call does not commit at its own end; its save joins those the outer call
        // holds.
        context.savingOnce([&] { context.save(); });
        EXPECT_EQ(commits, 0) << "the outer call saves";
        EXPECT_EQ(savedTitles(), (QStringList{"a3", "c"}));
    });
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(storedTitles(), (QStringList{"a3", "c"}));
    EXPECT_EQ(savedTitles(), (QStringList{"a3", "c"}));
    EXPECT_FALSE(context.hasChanges());

    // A type of its own, so the check below proves that the error thrown inside is the one that
    // comes out.
    struct Failure : std::runtime_error {
        Failure() : std::runtime_error("failed inside") {}
    };
    // Held save and later insert are both undone: the title returns to a3, the last committed
    // value, rather than to a4, and d leaves the context.
    EXPECT_THROW(context.savingOnce([&] {
        a->setTitle("a4");
        context.save();
        context.insert(makeBook("d"));
        throw Failure();
    }),
                 Failure);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(a->title(), QStringLiteral("a3"));
    EXPECT_EQ(context.readSaved<QString>(*a, Book::titleFieldIndex()), QStringLiteral("a3"));
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(titles(context.fetch<Book>()), (QStringList{"a3", "c"}));

    // Changes without a save stay pending, uncommitted, as they would without the call.
    context.savingOnce([&] { a->setTitle("a5"); });
    EXPECT_EQ(commits, 1);
    EXPECT_TRUE(context.hasChanges());
}

TEST_F(ModelContextTest, HasChangesComparesAgainstTheSavedBaseline)
{
    auto book = savedBook("saved");
    auto label = makeLabel("x");
    context.insert(label);
    context.save();
    EXPECT_FALSE(context.hasChanges());

    struct Case {
        const char* what;
        std::function<void()> change;
        bool dirty;
    };
    // The state is compared with the saved one instead of recording that a write took place:
    // writing "other" and then "saved" leaves nothing to save. An absent list and an empty one are
    // different values.
    const Case cases[] = {
        {"field write", [&] { book->setTitle("other"); }, true},
        {"write back to the saved value",
         [&] {
             book->setTitle("other");
             book->setTitle("saved");
         },
         false},
        {"write of the same value", [&] { book->setTitle("saved"); }, false},
        {"link change", [&] { book->setLabels(QList<std::shared_ptr<Label>>{label}); }, true},
        {"absent list made empty", [&] { book->setLabels(QList<std::shared_ptr<Label>>{}); }, true},
        {"insert", [&] { context.insert(makeBook("new")); }, true},
        {"delete", [&] { context.deleteRecord(book); }, true},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(context.hasChanges(), c.dirty) << c.what;
        // Returns to the saved state, so these cases do not depend on their order.
        context.rollback();
        EXPECT_FALSE(context.hasChanges()) << c.what;
    }
}

TEST_F(ModelContextTest, SaveSignalsStoreChangedAndMovesTheBaseline)
{
    // storeChanged is counted at the container and didSave at the context; a save with nothing
    // pending must leave the first alone.
    SignalCounter stored(container.get(), &ModelContainer::storeChanged);
    SignalCounter saved(&context, &ModelContext::didSave);
    auto book = savedBook("v1");
    EXPECT_EQ(stored.count, 1);
    EXPECT_EQ(saved.count, 1);

    book->setTitle("v2");
    context.save();
    context.rollback();  // nothing pending: the saved value stays
    EXPECT_EQ(book->title(), "v2");
    EXPECT_EQ(storedTitles(), QStringList{"v2"});
    EXPECT_EQ(stored.count, 2);

    context.save();  // nothing to save
    EXPECT_EQ(stored.count, 2);
}

TEST_F(ModelContextTest, FailedSaveLeavesContextAndStoreUnchangedAndPassesTheErrorOn)
{
    auto kept = savedBook("kept");
    auto gone = savedBook("gone");
    kept->setTitle("kept, edited");
    context.deleteRecord(gone);
    context.insert(makeBook("new"));
    SignalCounter stored(container.get(), &ModelContainer::storeChanged);

    // Fails the save at the point just before the commit, with an edit, a delete and an insert
    // pending.
    container->setFaultInjector([](FaultPoint point, const RecordType*) {
        if (point == FaultPoint::saveBeforeCommit)
            throw InjectedError();
    });
    EXPECT_THROW(context.save(), InjectedError);
    EXPECT_EQ(stored.count, 0);
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(titles(context.fetch<Book>()), QStringList({"kept, edited", "new"}));
    EXPECT_TRUE(gone->isDeleted());
    EXPECT_EQ(storedTitles(), QStringList({"kept", "gone"}));  // the SQL transaction was rolled back

    // An empty function removes the injector. The same pending changes then save without being
    // made again.
    container->setFaultInjector({});
    context.save();
    EXPECT_EQ(storedTitles(), QStringList({"kept, edited", "new"}));
}

// Every write of a save (begin, each row and link, commit) fails once in turn: the store and the
// context must come out as they went in, and the same context saves on the next try.
TEST(ModelContextWriteFaultTest, SaveFailingAtAnyWriteChangesNeitherStoreNorContext)
{
    ScratchDirectory scratch;
    // A file and not a memory store, since the snapshot is read through the path.
    const QString path = scratch.file(QStringLiteral("faults.store"));
    auto container = ModelContainer::open(librarySchema(), ModelConfiguration::file(path));
    ModelContext context(container);
    auto kept = makeBook("kept");
    auto gone = makeBook("gone");
    auto red = makeLabel("red");
    context.insert(kept);
    context.insert(gone);
    kept->setLabels(QList<std::shared_ptr<Label>>{red});
    // Nothing inserts the note itself; its link to a book is what brings it into the context.
    makeNote("on kept")->setBook(kept);
    makeNote("on gone")->setBook(gone);
    context.save();

    // From here one save has to cover field edits, an added link, a delete that reaches a note,
    // and a new book with a link and a note, so the loop meets many kinds of write.
    kept->setTitle("kept, edited");
    kept->setIsRead(true);
    auto green = makeLabel("green");
    kept->setLabels(QList<std::shared_ptr<Label>>{green, red});
    context.deleteRecord(gone);  // cascades to its note
    auto fresh = makeBook("new");
    context.insert(fresh);
    fresh->setLabels(QList<std::shared_ptr<Label>>{red});
    makeNote("on new")->setBook(fresh);

    // One list for both sides: the lines of the database file, then the context's pending state,
    // books and labels. A failed save that altered either would change a line.
    const std::function<QStringList()> observe = [&] {
        QStringList lines = StoreSnapshot::database(path);
        lines.append(QStringLiteral("hasChanges %1").arg(context.hasChanges()));
        lines.append(QStringLiteral("gone deleted %1").arg(gone->isDeleted()));
        for (const auto& book : context.fetch<Book>())
            lines.append(QStringLiteral("%1 read %2 labels %3 notes %4")
                             .arg(book->title())
                             .arg(book->isRead())
                             .arg(names(book->labels()).join(u','), names(book->notes()).join(u',')));
        for (const auto& label : context.fetch<Label>())
            lines.append(QStringLiteral("label %1 books %2").arg(label->name(), names(label->books()).join(u',')));
        return lines;
    };
    // The count guards against a loop that hardly met a write. After it the changes are saved, as
    // the checks below show.
    const int writes = runWriteFaultLoop<QStringList>([&] { context.save(); }, observe);
    EXPECT_GT(writes, 5);

    EXPECT_FALSE(context.hasChanges());
    ModelContext reader(container);
    const auto books = reader.fetch<Book>();
    ASSERT_EQ(titles(books), QStringList({"kept, edited", "new"}));
    EXPECT_EQ(names(books[0]->labels()), QStringList({"green", "red"}));
    EXPECT_EQ(names(books[0]->notes()), QStringList{"on kept"});
    EXPECT_EQ(names(books[1]->labels()), QStringList{"red"});
    EXPECT_EQ(names(books[1]->notes()), QStringList{"on new"});
    EXPECT_EQ(reader.fetch<Note>().size(), 2);
}

TEST_F(ModelContextTest, FetchFaultPassesTheErrorOn)
{
    savedBook("a");
    // Fails reads of Book alone: the fetch of labels shows that the fault is tied to the type, and
    // the lookup by value must pass on the error like the full fetch.
    container->setFaultInjector([](FaultPoint point, const RecordType* type) {
        if (point == FaultPoint::fetch && type == &Book::recordType())
            throw InjectedError();
    });
    EXPECT_THROW(context.fetch<Book>(), InjectedError);
    EXPECT_THROW(context.fetchMatching<Book>(Book::titleFieldIndex(), QStringLiteral("a")), InjectedError);
    EXPECT_NO_THROW(context.fetch<Label>());
}

TEST_F(ModelContextTest, RollbackAfterFailedSaveRestoresCascadeDeletedChildAndItsLinks)
{
    auto book = makeBook("book");
    auto note = makeNote("quote");
    auto red = makeLabel("red");
    auto blue = makeLabel("blue");
    context.insert(book);
    book->setLabels(QList<std::shared_ptr<Label>>{red, blue});
    note->setBook(book);  // joins the context through the link
    context.save();

    context.deleteRecord(book);
    // The cascade and the unlinking take effect in memory at once, before a save.
    EXPECT_TRUE(note->isDeleted());
    EXPECT_EQ(red->books(), QList<std::shared_ptr<Book>>{});

    container->setFaultInjector([](FaultPoint point, const RecordType*) {
        if (point == FaultPoint::saveBeforeCommit)
            throw InjectedError();
    });
    EXPECT_THROW(context.save(), InjectedError);

    QStringList notified;
    // Attached after the delete and the failed save, so the list holds notifications from the
    // rollback alone.
    red->observe([&](const QString& field) { notified.append("red." + field); });
    note->observe([&](const QString& field) { notified.append("note." + field); });
    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_FALSE(book->isDeleted());
    EXPECT_FALSE(note->isDeleted());
    EXPECT_EQ(note->modelContext(), &context);
    // The links must be whole again from both sides: note to book, book to notes and labels, and
    // label to books.
    EXPECT_EQ(note->book(), book);
    EXPECT_EQ(names(book->notes()), QStringList{"quote"});
    EXPECT_EQ(names(book->labels()), QStringList({"red", "blue"}));
    EXPECT_EQ(names(red->books()), QStringList{"book"});
    EXPECT_EQ(names(blue->books()), QStringList{"book"});
    EXPECT_TRUE(notified.contains("red.books"));
    EXPECT_TRUE(notified.contains("note.book"));
    EXPECT_EQ(titles(context.fetch<Book>()), QStringList{"book"});
    EXPECT_EQ(context.fetch<Note>().size(), 1);

    container->setFaultInjector({});
    ModelContext fresh(container);
    // value(0) gives a null pointer for an empty list, which the assertion then reports.
    const auto storedBook = fresh.fetch<Book>().value(0);
    ASSERT_TRUE(storedBook);
    EXPECT_EQ(names(storedBook->notes()), QStringList{"quote"});
    EXPECT_EQ(names(storedBook->labels()), QStringList({"red", "blue"}));
}

TEST_F(ModelContextTest, RollbackRestoresFieldsDropsInsertsAndNotifies)
{
    auto book = savedBook("saved");
    book->setIsRead(true);
    book->setReadAt(Date(12.5));
    auto added = makeBook("added");
    context.insert(added);
    QStringList notified;
    // Observing starts after the two edits, so the names come from the rollback, one for each
    // restored field and in the order isRead, readAt.
    book->observe([&](const QString& field) { notified.append(field); });

    context.rollback();
    EXPECT_FALSE(book->isRead());
    EXPECT_EQ(book->readAt(), std::nullopt);
    EXPECT_EQ(notified, QStringList({"isRead", "readAt"}));
    EXPECT_EQ(added->modelContext(), nullptr);
    EXPECT_EQ(titles(context.fetch<Book>()), QStringList{"saved"});
}

TEST(ModelContextThreadTest, OperationsOffTheMainThreadAbort)
{
    // This style starts the test program anew for the death check, which suits a test that begins
    // threads; the default merely forks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MemoryStore store;
    // The thread is started inside the checked statement, so it exists in the child process, and
    // the abort there leaves the parent running.
    EXPECT_DEATH(std::thread([&] { store.context.hasChanges(); }).join(), "off the main thread");
    EXPECT_DEATH(std::thread([&] { store.context.fetch<Book>(); }).join(), "off the main thread");
}

}  // namespace
}  // namespace pellora::test
