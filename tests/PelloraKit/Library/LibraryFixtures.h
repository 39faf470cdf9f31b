#pragma once

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/ModelContext.h"
#include "platform/records/Schema.h"

namespace pellora::test {

// The library's four record types in one in-memory store with one context.
struct LibraryStore {
    std::shared_ptr<ModelContainer> container
        = ModelContainer::open(Schema({&Bookmark::recordType(), &Tag::recordType(), &SavedCategory::recordType(),
                                       &BookmarkActivityEvent::recordType(), &BookmarkNote::recordType()}),
                               ModelConfiguration::memory());
    ModelContext context{container};
};

// Counts the change notifications of one record, by field name.
struct FieldWrites {
    explicit FieldWrites(Record& record)
    {
        record.observe([this](const QString& field) { names.append(field); });
    }
    QStringList names;
};

inline QStringList fieldNames(const RecordType& type)
{
    QStringList names;
    for (const FieldSpec& field : type.fields())
        names.append(field.name);
    return names;
}

}  // namespace pellora::test
