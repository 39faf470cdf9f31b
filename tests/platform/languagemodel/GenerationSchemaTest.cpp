/*
 * Builds schema trees from the dynamic type and checks what GenerationSchema keeps and what it
 * refuses. The accepted tree is walked from the root through its properties and array elements.
 * Refused trees sit in a table of builder functions, each with the error case and type name it
 * should give. The last test marks the border of the duplicate rule: a name may come back if it
 * stands for the same type.
 */
#include "platform/languagemodel/GenerationSchema.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

using Schema = DynamicGenerationSchema;
using Case = GenerationSchema::SchemaError::Case;

// Gives an equal but separately built tree on each call, so tests can compare by value and use one
// type in several places.
Schema tag()
{
    return Schema::object(u"Tag"_s, std::nullopt,
                          {{u"name"_s, std::nullopt, Schema::string()},
                           {u"aliases"_s, std::nullopt, Schema::array(Schema::string(), 0, 5)}});
}

}  // namespace

TEST(GenerationSchemaTest, KeepsTheTreeAsBuilt)
{
    const GenerationSchema schema(
        Schema::object(u"Result"_s, u"An answer"_s,
                       {{u"category"_s, std::nullopt, Schema::choice(u"Category"_s, std::nullopt, {u"A"_s, u"B"_s})},
                        {u"tags"_s, std::nullopt, Schema::array(tag(), 3, 5), true}}));
    const Schema& root = schema.root();
    ASSERT_EQ(root.kind(), Schema::Kind::object);
    EXPECT_EQ(root.name(), u"Result"_s);
    EXPECT_EQ(root.description(), u"An answer"_s);
    // The indexed reads below need two properties, so a wrong count ends the test.
    ASSERT_EQ(root.properties().size(), 2u);
    EXPECT_EQ(root.properties()[0].name, u"category"_s);
    EXPECT_EQ(root.properties()[0].schema->choices(), (std::vector<QString>{u"A"_s, u"B"_s}));
    EXPECT_FALSE(root.properties()[0].isOptional);
    // Refers into the tree held by schema, which therefore has to stay alive to the end of the
    // test.
    const Schema& tags = *root.properties()[1].schema;
    EXPECT_TRUE(root.properties()[1].isOptional);
    EXPECT_EQ(tags.kind(), Schema::Kind::array);
    EXPECT_EQ(tags.minimumElements(), 3);
    EXPECT_EQ(tags.maximumElements(), 5);
    EXPECT_EQ(*tags.element(), tag());
    // Goes two levels down, to the aliases inside the array's element, whose limit of 5 was set in
    // tag().
    EXPECT_EQ(tags.element()->properties()[1].schema->maximumElements(), 5);
}

TEST(GenerationSchemaTest, RefusesSchemasNoAnswerCouldFollow)
{
    struct Refused {
        const char* what;
        // Kept as a function so that the tree is built inside the try block below, where an error
        // from building is caught as well.
        std::function<Schema()> root;
        Case expected;
        // The type the error should name; it is empty for the two bounds rows, whose arrays of
        // strings have no name of their own.
        QString typeName;
    };
    const std::vector<Refused> cases = {
        {"empty choice", [] { return Schema::choice(u"Category"_s, std::nullopt, {}); }, Case::emptyTypeChoices,
         u"Category"_s},
        {"property twice",
         [] {
             // The error names the object that owns the repeated property, R, and not the property
             // a.
             return Schema::object(
                 u"R"_s, std::nullopt,
                 {{u"a"_s, std::nullopt, Schema::string()}, {u"a"_s, std::nullopt, Schema::string()}});
         },
         Case::duplicateProperty, u"R"_s},
        {"two types of one name",
         [] {
             // A choice and an object both claim the name Tag. Their definitions differ, so the
             // name is ambiguous even though they sit under different properties.
             return Schema::object(u"R"_s, std::nullopt,
                                   {{u"a"_s, std::nullopt, Schema::choice(u"Tag"_s, std::nullopt, {u"x"_s})},
                                    {u"b"_s, std::nullopt, tag()}});
         },
         Case::duplicateType, u"Tag"_s},
        {"root named like a member type",
         [] {
             // The root counts too: it is called Tag, and so is the different object under its
             // property.
             return Schema::object(u"Tag"_s, std::nullopt, {{u"tag"_s, std::nullopt, tag()}});
         },
         Case::duplicateType, u"Tag"_s},
        {"nested empty choice", [] { return Schema::array(Schema::choice(u"C"_s, std::nullopt, {}), 1, 2); },
         Case::emptyTypeChoices, u"C"_s},
        {"crossed bounds", [] { return Schema::array(Schema::string(), 3, 2); }, Case::invalidElementCount, QString()},
        {"negative bound", [] { return Schema::array(Schema::string(), -1, std::nullopt); }, Case::invalidElementCount,
         QString()},
    };
    for (const auto& c : cases) {
        try {
            GenerationSchema schema(c.root());
            // Reached when nothing was thrown, so a wrongly accepted tree doesn't pass in silence.
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const GenerationSchema::SchemaError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.what;
            EXPECT_EQ(error.schemaTypeName(), c.typeName) << c.what;
            EXPECT_EQ(error.caseName(), toRaw(c.expected));
        }
    }
}

TEST(GenerationSchemaTest, OneTypeMayAppearTwice)
{
    // Tag occurs once directly and once as an array element. Both definitions are equal, so this
    // isn't the clash refused above.
    EXPECT_NO_THROW(GenerationSchema(
        Schema::object(u"R"_s, std::nullopt,
                       {{u"first"_s, std::nullopt, tag()}, {u"rest"_s, std::nullopt, Schema::array(tag(), 0, 3)}})));
    // A root need not be an object, and an array may leave both bounds open.
    EXPECT_NO_THROW(GenerationSchema(Schema::array(Schema::string(), std::nullopt, std::nullopt)));
}
