/*
 * Checks how a record type built from field declarations describes itself, what a new record holds
 * before it reaches a context, and how values are read and written by field name. The typed
 * accessors of a record class and its schema are declared separately, so the last test makes the
 * two disagree and expects the process to end instead of a wrong value coming back.
 */
#include "TestRecords.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

TEST(RecordTypeTest, SchemaDescriptionListsFieldsInDeclaredOrder)
{
    // List equality compares position by position, so this must follow the field list in
    // Book::recordType(), with a new field there getting its line here.
    const QStringList expected{
        "id: UUID = new UUID",
        "title: text = \"\"",
        "statusRaw: text = \"pending\"",
        "isRead: Bool = false",
        "pageCount: Int64? = absent",
        "rating: Double? = absent",
        "createdAt: Date = now",
        "readAt: Date? = absent",
        "shelfID: UUID? = absent",
        "metadataRaw: JSON text? = absent",
        "mergedIDs: [text]? = absent",
        "checkedAt: Date = distant past",
        "labels: to-many Label inverse books, nullify",
        "notes: to-many Note inverse book, cascade",
    };
    EXPECT_EQ(Book::recordType().schemaDescription(), expected);
    EXPECT_EQ(Label::recordType().schemaDescription().last(), "books: to-many Book inverse labels, nullify");
}

TEST(RecordTypeTest, NewRecordIsTransientWithSchemaDefaults)
{
    // The default of createdAt is the moment of construction, so two clock readings bracket it in
    // place of a fixed value.
    const Date before = Date::now();
    Book first;
    Book second;
    const Date after = Date::now();

    EXPECT_EQ(first.modelContext(), nullptr);
    EXPECT_FALSE(first.isDeleted());
    EXPECT_FALSE(first.id().isNull());
    EXPECT_NE(first.id(), second.id());
    EXPECT_NE(first.persistentKey(), second.persistentKey());
    EXPECT_NE(first.persistentKey(), first.id());
    EXPECT_EQ(first.title(), "");
    EXPECT_EQ(first.statusRaw(), "pending");
    EXPECT_FALSE(first.isRead());
    EXPECT_EQ(first.pageCount(), std::nullopt);
    EXPECT_EQ(first.readAt(), std::nullopt);
    EXPECT_EQ(first.mergedIDs(), std::nullopt);
    EXPECT_GE(first.createdAt(), before);
    EXPECT_LE(first.createdAt(), after);
    EXPECT_EQ(first.checkedAt(), Date::distantPast());
    EXPECT_EQ(first.labels(), std::nullopt);
    EXPECT_EQ(first.notes(), std::nullopt);
}

TEST(RecordTypeTest, GenericRecordsAreReadAndWrittenByFieldName)
{
    const RecordType item("Item", {field::text("name"), field::optional(FieldType::int64, "count")});
    Record record(item);
    record.setValue(u"name", QStringLiteral("lamp"));
    record.setValue(u"count", qint64(3));
    EXPECT_EQ(std::get<QString>(record.value(u"name")), "lamp");
    EXPECT_EQ(record.read<std::optional<qint64>>(item.indexOf(u"count")), 3);
    // std::monostate is the untyped form of "absent": it clears the 3 written above, and the typed
    // read gives nullopt.
    record.setValue(u"count", std::monostate{});
    EXPECT_EQ(record.read<std::optional<qint64>>(item.indexOf(u"count")), std::nullopt);
}

// Accessors whose C++ type does not match the schema.
class MisdeclaredBook : public Record {
    PELLORA_RECORD(MisdeclaredBook)
public:
    PELLORA_FIELD(qint64, title, setTitle)
};

const RecordType& MisdeclaredBook::recordType()
{
    // The schema says text while the accessor says qint64, and the type is named "Book", which is
    // the name the abort message carries.
    static const RecordType type = RecordType::of<MisdeclaredBook>("Book", {field::text("title")});
    return type;
}

TEST(RecordTypeDeathTest, AccessorOfTheWrongTypeAborts)
{
    // The threadsafe style runs the test binary anew for the dying statement, so threads of this
    // process cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(MisdeclaredBook().title(), "Book.title is declared as title: text");
}

}  // namespace
}  // namespace pellora::test
