#pragma once

#include "platform/foundation/Error.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/ModelContext.h"
#include "platform/records/Record.h"

#include <QObject>
#include <functional>
#include <memory>

namespace pellora::test {

class Label;
class Note;

// A small library of the tests' own: books with labels (many-to-many, nullify) and notes
// (one-to-many, cascade).
class Book : public Record {
    PELLORA_RECORD(Book)
public:
    PELLORA_FIELD(QUuid, id, setId)
    PELLORA_FIELD(QString, title, setTitle)
    PELLORA_FIELD(QString, statusRaw, setStatusRaw)
    PELLORA_FIELD(bool, isRead, setIsRead)
    PELLORA_FIELD(std::optional<qint64>, pageCount, setPageCount)
    PELLORA_FIELD(std::optional<double>, rating, setRating)
    PELLORA_FIELD(Date, createdAt, setCreatedAt)
    PELLORA_FIELD(std::optional<Date>, readAt, setReadAt)
    PELLORA_FIELD(std::optional<QUuid>, shelfID, setShelfID)
    PELLORA_FIELD(std::optional<QString>, metadataRaw, setMetadataRaw)
    PELLORA_FIELD(std::optional<QStringList>, mergedIDs, setMergedIDs)
    PELLORA_FIELD(Date, checkedAt, setCheckedAt)
    PELLORA_TO_MANY(Label, labels, setLabels)
    PELLORA_TO_MANY(Note, notes, setNotes)
};

class Label : public Record {
    PELLORA_RECORD(Label)
public:
    PELLORA_FIELD(QUuid, id, setId)
    PELLORA_FIELD(QString, name, setName)
    PELLORA_TO_MANY(Book, books, setBooks)
};

class Note : public Record {
    PELLORA_RECORD(Note)
public:
    PELLORA_FIELD(QString, text, setText)
    PELLORA_TO_ONE(Book, book, setBook)
};

Schema librarySchema();
std::shared_ptr<Book> makeBook(const QString& title);
std::shared_ptr<Label> makeLabel(const QString& name);
std::shared_ptr<Note> makeNote(const QString& text);

template <class T>
QStringList titles(const QList<std::shared_ptr<T>>& books)
{
    QStringList result;
    for (const auto& book : books)
        result.append(book->title());
    return result;
}
template <class T>
QStringList names(const std::optional<QList<std::shared_ptr<T>>>& list)
{
    QStringList result;
    for (const auto& record : list.value_or(QList<std::shared_ptr<T>>{})) {
        if constexpr (std::is_same_v<T, Label>)
            result.append(record->name());
        else if constexpr (std::is_same_v<T, Note>)
            result.append(record->text());
        else
            result.append(record->title());
    }
    return result;
}

// An in-memory store with one context.
struct MemoryStore {
    std::shared_ptr<ModelContainer> container = ModelContainer::open(librarySchema(), ModelConfiguration::memory());
    ModelContext context{container};
};

// An error of the tests' own, to see that errors pass through unchanged.
class InjectedError final : public Error {
public:
    QString typeName() const override { return QStringLiteral("InjectedError"); }
    QString caseName() const override { return QStringLiteral("boom"); }
};

// Counts emissions of one signal (the tests link no Qt Test module).
struct SignalCounter {
    template <class Sender, class Signal>
    SignalCounter(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &receiver, [this] { ++count; });
    }
    QObject receiver;
    int count = 0;
};

// Runs the event loop until the condition holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, int deadlineMs = 5000);

}  // namespace pellora::test
