#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptor.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/LibraryAI/CategoryGenerationSchemaDescriptorError.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using SchemaError = CategoryGenerationSchemaDescriptorError;
using Kind = DynamicGenerationSchema::Kind;

TEST(CategoryGenerationSchemaDescriptorTest, ValidationFirstOffenderDecides)
{
    struct Case {
        QStringList choices;
        std::optional<SchemaError> error;
        QString description;
    };
    const std::vector<Case> cases = {
        {{}, SchemaError::emptyCategories(), u"Category choices must not be empty."_s},
        {{u"A"_s, u"  "_s, u"A"_s}, SchemaError::blankCategory(1), u"Category choice at index 1 must not be blank."_s},
        {{u"A"_s, u"B"_s, u"A"_s},
         SchemaError::duplicateCategory(u"A"_s),
         u"Category choice \"A\" must not be duplicated."_s},
        {{u"A"_s, u"A "_s, u"a"_s}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        try {
            const CategoryGenerationSchemaDescriptor descriptor(c.choices, true);
            EXPECT_FALSE(c.error) << c.description.toStdString();
            EXPECT_EQ(descriptor.choices(), c.choices);
        } catch (const SchemaError& error) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(error, *c.error);
            EXPECT_EQ(error.errorDescription(), c.description);
            EXPECT_EQ(KitLocalization::localizedDescription(error), c.description);
        }
    }
}

TEST(CategoryGenerationSchemaDescriptorTest, SummaryAndClassificationSchemas)
{
    const CategoryGenerationSchemaDescriptor summary({u"Tech"_s, u"その他"_s}, true);
    const auto schema = summary.makeSchema(u"BookmarkSummary"_s, AppContentLanguage::ja);
    const auto& root = schema.root();
    EXPECT_EQ(root.name(), u"BookmarkSummary"_s);
    EXPECT_FALSE(root.description());
    ASSERT_EQ(root.properties().size(), 3u);
    const auto& tldr = root.properties()[0];
    EXPECT_EQ(tldr.name, u"tldr"_s);
    EXPECT_EQ(tldr.description, u"TL;DR of the article's key points in Japanese, at most 3 lines"_s);
    EXPECT_EQ(tldr.schema->kind(), Kind::string);
    const auto& category = root.properties()[1];
    EXPECT_EQ(category.name, u"category"_s);
    EXPECT_EQ(category.description, u"Primary genre of the article (one value)"_s);
    EXPECT_EQ(category.schema->name(), u"BookmarkSummaryCategory"_s);
    EXPECT_EQ(category.schema->choices(), (std::vector<QString>{u"Tech"_s, u"その他"_s}));
    const auto& tags = root.properties()[2];
    EXPECT_EQ(tags.name, u"tags"_s);
    EXPECT_EQ(tags.description, u"Search tags"_s);
    EXPECT_EQ(tags.schema->minimumElements(), 3);
    EXPECT_EQ(tags.schema->maximumElements(), 5);
    const auto* tag = tags.schema->element();
    EXPECT_EQ(tag->name(), u"BookmarkSummaryTag"_s);
    EXPECT_EQ(tag->description(), u"Canonical search tag name and aliases for the same concept"_s);
    ASSERT_EQ(tag->properties().size(), 2u);
    EXPECT_EQ(tag->properties()[0].description, u"Short canonical name in Japanese"_s);
    EXPECT_EQ(tag->properties()[1].schema->minimumElements(), 0);
    EXPECT_EQ(tag->properties()[1].schema->maximumElements(), 5);
    for (const auto& property : root.properties())
        EXPECT_FALSE(property.isOptional);

    const CategoryGenerationSchemaDescriptor classification({u"Tech"_s}, false);
    const auto bulletin = classification.makeSchema(u"BookmarkClassification"_s, AppContentLanguage::en).root();
    ASSERT_EQ(bulletin.properties().size(), 2u);
    EXPECT_EQ(bulletin.properties()[0].name, u"category"_s);
    EXPECT_EQ(bulletin.properties()[0].description, u"Primary genre of the short factual bulletin (one value)"_s);
    EXPECT_EQ(bulletin.properties()[1].name, u"tags"_s);
    EXPECT_EQ(bulletin.properties()[1].schema->element()->name(), u"BookmarkClassificationTag"_s);
}

TEST(CategoryGenerationSchemaDescriptorTest, ReadingTagsMergesDuplicatesUnderTheFirstName)
{
    const GeneratedContent content(uR"({"tldr":"S","category":"Tech","tags":[)"
                                   uR"({"name":" Swift ","aliases":["a","b","c","d","e","f","g"]},)"
                                   uR"({"name":"Rust","aliases":[]},)"
                                   uR"({"name":"SWIFT","aliases":["a","h","i","j"]},)"
                                   uR"({"name":"swift","aliases":["h"," Swift "]},)"
                                   uR"({"name":"  ","aliases":["x"]}]})"_s);
    const auto tags = CategoryGenerationSchemaDescriptor::readTags(content);
    EXPECT_EQ(tags.names, (QStringList{u" Swift "_s, u"Rust"_s, u"  "_s}));
    EXPECT_EQ(
        tags.aliases,
        (TagAliases{{u" Swift "_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"h"_s, u"i"_s, u"j"_s, u" Swift "_s}},
                    {u"  "_s, {u"x"_s}}}));
    EXPECT_EQ(tags.aliases.find(u"Rust"_s), nullptr);

    const auto summary = CategoryGenerationSchemaDescriptor::readSummary(content);
    EXPECT_EQ(summary.tldr, u"S"_s);
    EXPECT_EQ(summary.category, u"Tech"_s);
    EXPECT_EQ(summary.tags, tags.names);

    // A later duplicate without new aliases still stores the merged (here empty) list.
    const GeneratedContent empty(
        uR"({"tags":[{"name":"Go","aliases":[]},{"name":"go","aliases":[]},{"name":"C","aliases":[]}]})"_s);
    EXPECT_EQ(CategoryGenerationSchemaDescriptor::readTags(empty).aliases, (TagAliases{{u"Go"_s, {}}}));
    EXPECT_THROW(CategoryGenerationSchemaDescriptor::readSummary(GeneratedContent(uR"({"tldr":"S","category":"A"})"_s)),
                 GeneratedContent::ContentError);
}
