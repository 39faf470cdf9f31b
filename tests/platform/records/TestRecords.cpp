/*
 * Defines the schemas of the test records, the factories that fill in one text field, and the wait
 * loop for asynchronous results. Each schema is a function-local static that names its related
 * types by function address, so types can refer to each other in a circle. A relationship and its
 * inverse name each other's fields, and both sides have to change together.
 */
#include "TestRecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace pellora::test {

const RecordType& Book::recordType()
{
    // Built on the first call and shared by later ones. &Label::recordType is passed and not
    // called here: a call would lead through Label back into this unfinished initialisation.
    static const RecordType type
        = RecordType::of<Book>("Book",
                               {
                                   field::uuid("id"),
                                   field::text("title"),
                                   field::text("statusRaw", "pending"),
                                   field::boolean("isRead"),
                                   field::optional(FieldType::int64, "pageCount"),
                                   field::optional(FieldType::real, "rating"),
                                   field::date("createdAt"),
                                   field::optional(FieldType::date, "readAt"),
                                   field::optional(FieldType::uuid, "shelfID"),
                                   field::optional(FieldType::jsonText, "metadataRaw"),
                                   field::optional(FieldType::textList, "mergedIDs"),
                                   field::date("checkedAt", FieldDefault::distantPast()),
                                   field::toMany("labels", &Label::recordType, "books", DeleteRule::nullify),
                                   field::toMany("notes", &Note::recordType, "book", DeleteRule::cascade),
                               });
    return type;
}

const RecordType& Label::recordType()
{
    // No delete rule is given for books, and the schema description then shows nullify.
    static const RecordType type = RecordType::of<Label>("Label",
                                                         {
                                                             field::uuid("id"),
                                                             field::text("name"),
                                                             field::toMany("books", &Book::recordType, "labels"),
                                                         });
    return type;
}

const RecordType& Note::recordType()
{
    // The inverse "notes" is the cascading side in Book, paired with "book" here.
    static const RecordType type = RecordType::of<Note>("Note",
                                                        {
                                                            field::text("text"),
                                                            field::toOne("book", &Book::recordType, "notes"),
                                                        });
    return type;
}

Schema librarySchema()
{
    // The pointers refer to function-local statics, so they outlive the schema value returned.
    return Schema({&Book::recordType(), &Label::recordType(), &Note::recordType()});
}

std::shared_ptr<Book> makeBook(const QString& title)
{
    // Only the title is set: the other fields keep their schema defaults, and the record belongs
    // to no context until a caller inserts it.
    auto book = std::make_shared<Book>();
    book->setTitle(title);
    return book;
}

std::shared_ptr<Label> makeLabel(const QString& name)
{
    auto label = std::make_shared<Label>();
    label->setName(name);
    return label;
}

std::shared_ptr<Note> makeNote(const QString& text)
{
    auto note = std::make_shared<Note>();
    note->setText(text);
    return note;
}

bool waitUntil(const std::function<bool()>& condition, int deadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true at once,
    // and one that comes true during the last turn still counts.
    while (!condition()) {
        if (timer.elapsed() > deadlineMs)
            return false;
        // Handles pending events for at most 10 ms. The short sleep after it keeps an idle loop
        // from spinning and leaves time to other threads, so a wait can overrun its deadline by
        // about one turn.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace pellora::test
