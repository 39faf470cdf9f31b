#pragma once

#include "platform/records/FieldCodec.h"
#include "platform/records/RecordType.h"

#include <QList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace pellora {

class ModelContext;

// Declaring a record type: accessors in the header, the schema table (fields in schema order) in
// the source. Qualify the field builders (pellora::field::text, ...): inside the class they would
// be hidden by accessors of the same name.
//
//   class Note : public pellora::Record {
//       PELLORA_RECORD(Note)
//   public:
//       PELLORA_FIELD(QUuid, id, setId)
//       PELLORA_FIELD(std::optional<QString>, commentText, setCommentText)
//       PELLORA_TO_ONE(Book, book, setBook)
//   };
//
//   const pellora::RecordType& Note::recordType()
//   {
//       namespace f = pellora::field;
//       static const auto type = pellora::RecordType::of<Note>("Note", {
//           f::uuid("id"),
//           f::optional(pellora::FieldType::text, "commentText"),
//           f::toOne("book", &Book::recordType, "notes"),
//       });
//       return type;
//   }
//
// A persisted object. Records are always held by std::shared_ptr (create them with
// std::make_shared); "the same persisted record" is object identity within one context, and
// persistentKey() is the hidden key that names the row across contexts and never changes.
//
// A constructed record is transient: readable and writable, in no context. ModelContext::insert
// registers it. Linking a transient record with a registered one registers the transient one in
// that context (with every transient record linked to it); linking records of two different
// contexts, or a record deleted in its context, is a programming error and aborts.
//
// Every write of a field, and every change of a relationship list (also on the inverse side),
// notifies the record's observers synchronously with the field's name.
class Record : public std::enable_shared_from_this<Record> {
public:
    struct Materialised {
        const RecordType* type;
    };
    using ObserverId = quint64;
    using Observer = std::function<void(const QString& fieldName)>;

    // A transient record with every field at its schema default, in schema order.
    explicit Record(const RecordType& type);
    // A record the layer fills from a stored row; no defaults are generated.
    explicit Record(Materialised materialised);
    virtual ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    const RecordType& type() const { return *type_; }
    const QUuid& persistentKey() const { return key_; }
    // Absent while transient, after a delete (saved or not) and after a rollback that dropped the insert.
    ModelContext* modelContext() const;
    // True from a delete until a rollback restores the record; stays true after the delete is saved.
    bool isDeleted() const { return deleted_; }

    // Value fields, by index or name.
    const FieldValue& value(int index) const;
    const FieldValue& value(QStringView fieldName) const;
    void setValue(int index, FieldValue value);
    void setValue(QStringView fieldName, FieldValue value);
    template <class T>
    T read(int index) const
    {
        return FieldCodec<T>::decode(value(index));
    }
    template <class T>
    void write(int index, const T& value)
    {
        setValue(index, FieldCodec<T>::encode(value));
    }

    // To-many relationships: absent (std::nullopt) is distinct from an empty list; the list keeps
    // the order in which it was assigned (appends from the inverse side go to the end).
    std::optional<QList<std::shared_ptr<Record>>> related(int index) const;
    void setRelated(int index, std::optional<QList<std::shared_ptr<Record>>> targets);
    // To-one relationships.
    std::shared_ptr<Record> relatedOne(int index) const;
    void setRelatedOne(int index, std::shared_ptr<Record> target);

    template <class R>
    std::optional<QList<std::shared_ptr<R>>> relatedAs(int index) const
    {
        auto list = related(index);
        if (!list)
            return std::nullopt;
        QList<std::shared_ptr<R>> typed;
        typed.reserve(list->size());
        for (auto& record : *list)
            typed.append(std::static_pointer_cast<R>(std::move(record)));
        return typed;
    }
    template <class R>
    void setRelatedAs(int index, const std::optional<QList<std::shared_ptr<R>>>& targets)
    {
        if (!targets)
            return setRelated(index, std::nullopt);
        setRelated(index, QList<std::shared_ptr<Record>>(targets->begin(), targets->end()));
    }
    template <class R>
    std::shared_ptr<R> relatedOneAs(int index) const
    {
        return std::static_pointer_cast<R>(relatedOne(index));
    }

    ObserverId observe(Observer observer);
    void removeObserver(ObserverId id);

private:
    friend class ModelContext;

    struct Link {
        bool loaded = true;
        bool present = false;
        QList<std::weak_ptr<Record>> targets;
        bool basePresent = false;
        QList<std::weak_ptr<Record>> baseTargets;
        QUuid storedTarget;  // to-one key read with the row, resolved on first access
    };

    Link& link(int index) { return links_[type_->relationshipSlot(index)]; }
    const Link& link(int index) const { return links_[type_->relationshipSlot(index)]; }
    void requireRelationship(int index, FieldType kind) const;
    void ensureLoaded(int index);
    QList<std::shared_ptr<Record>> currentTargets(int index);
    void linkAppend(int index, Record& target);
    void linkRemove(int index, Record& target);
    void changed(int index);
    void notify(int index);
    static void joinContexts(Record& a, Record& b);

    // Used by ModelContext.
    void detachAllLinks();
    bool valueChanged(int index) const;
    bool linkChanged(int index) const;
    bool hasPendingChanges() const;
    void restoreBaseline();
    void acceptAsBaseline();
    void dropLinksOutside(ModelContext* keptContext);

    const RecordType* type_;
    QUuid key_;
    ModelContext* context_ = nullptr;
    bool stored_ = false;
    bool deleted_ = false;
    bool touched_ = false;
    QList<FieldValue> values_;
    QList<FieldValue> baseline_;
    QList<Link> links_;
    QList<std::pair<ObserverId, Observer>> observers_;
    ObserverId nextObserver_ = 1;
};

}  // namespace pellora

// Declares the record class's type accessor and its two constructors (transient with defaults,
// and the layer's materialising one). Define `const pellora::RecordType& C::recordType()` in the
// source file with RecordType::of<C>(...).
#define PELLORA_RECORD(Class)                                                                                          \
public:                                                                                                                \
    static const ::pellora::RecordType& recordType();                                                                  \
    Class() : ::pellora::Record(recordType()) {}                                                                       \
    explicit Class(::pellora::Record::Materialised materialised) : ::pellora::Record(materialised) {}                  \
                                                                                                                       \
private:

// Typed accessors of a value field: `Type getter() const` and `void setter(const Type&)`. The field
// index is looked up (and its type checked against the schema) once.
#define PELLORA_FIELD(Type, getter, setter)                                                                            \
    static int getter##FieldIndex()                                                                                    \
    {                                                                                                                  \
        static const int index = recordType().template valueFieldIndex<Type>(u"" #getter);                             \
        return index;                                                                                                  \
    }                                                                                                                  \
    Type getter() const                                                                                                \
    {                                                                                                                  \
        return this->template read<Type>(getter##FieldIndex());                                                        \
    }                                                                                                                  \
    void setter(const Type& value)                                                                                     \
    {                                                                                                                  \
        this->template write<Type>(getter##FieldIndex(), value);                                                       \
    }

// Typed accessors of a to-many relationship to record class Target (which may be incomplete here).
#define PELLORA_TO_MANY(Target, getter, setter)                                                                        \
    static int getter##FieldIndex()                                                                                    \
    {                                                                                                                  \
        static const int index = recordType().relationshipFieldIndex(u"" #getter, ::pellora::FieldType::toMany);       \
        return index;                                                                                                  \
    }                                                                                                                  \
    template <class R = Target>                                                                                        \
    std::optional<QList<std::shared_ptr<R>>> getter() const                                                            \
    {                                                                                                                  \
        return this->template relatedAs<R>(getter##FieldIndex());                                                      \
    }                                                                                                                  \
    template <class R = Target>                                                                                        \
    void setter(const std::type_identity_t<std::optional<QList<std::shared_ptr<R>>>>& targets)                         \
    {                                                                                                                  \
        this->template setRelatedAs<R>(getter##FieldIndex(), targets);                                                 \
    }

// Typed accessors of a to-one relationship to record class Target (which may be incomplete here).
#define PELLORA_TO_ONE(Target, getter, setter)                                                                         \
    static int getter##FieldIndex()                                                                                    \
    {                                                                                                                  \
        static const int index = recordType().relationshipFieldIndex(u"" #getter, ::pellora::FieldType::toOne);        \
        return index;                                                                                                  \
    }                                                                                                                  \
    template <class R = Target>                                                                                        \
    std::shared_ptr<R> getter() const                                                                                  \
    {                                                                                                                  \
        return this->template relatedOneAs<R>(getter##FieldIndex());                                                   \
    }                                                                                                                  \
    template <class R = Target>                                                                                        \
    void setter(std::type_identity_t<std::shared_ptr<R>> target)                                                       \
    {                                                                                                                  \
        this->setRelatedOne(getter##FieldIndex(), std::move(target));                                                  \
    }
