/*
 * Pins the exact text that a generation schema is rendered to, including key order and the absence
 * of spaces, by comparing whole strings. The rendering is also parsed and fed to a separate schema
 * checker, which shows that the text means what the schema says.
 */
#include "inference/systemmodel/GenerationSchemaJson.h"

#include "SchemaCheck.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pellora;
using Schema = DynamicGenerationSchema;

TEST(GenerationSchemaJson, OneFixedCompactRendering)
{
    Schema tag = Schema::object("Tag", "A search tag",
                                {{"name", std::nullopt, Schema::string()},
                                 {"aliases", "Other spellings", Schema::array(Schema::string(), 0, 5)}});
    // The second choice contains quotes, so escaping is covered too. The tags array has a minimum
    // but no maximum, and maxItems must then be left out, whereas the minimum of 0 on aliases is
    // still written.
    const GenerationSchema schema(
        Schema::object("ArticleResult", std::nullopt,
                       {{"category", std::nullopt, Schema::choice("Category", std::nullopt, {"News", "Say \"hi\""})},
                        {"tags", std::nullopt, Schema::array(std::move(tag), 3, std::nullopt)}}));
    EXPECT_EQ(GenerationSchemaJson::render(schema),
              R"({"type":"object","title":"ArticleResult","properties":{"category":{"type":"string","title":)"
              R"("Category","enum":["News","Say \"hi\""]},"tags":{"type":"array","items":{"type":"object",)"
              R"("title":"Tag","properties":{"name":{"type":"string"},"aliases":{"type":"array","items":)"
              R"({"type":"string"},"minItems":0,"maxItems":5,"description":"Other spellings"}},"required":)"
              R"(["name","aliases"],"additionalProperties":false,"description":"A search tag"},"minItems":3}},)"
              R"("required":["category","tags"],"additionalProperties":false})");
    // What it describes is what the independent check accepts.
    const auto rendered = nlohmann::json::parse(GenerationSchemaJson::render(schema));
    EXPECT_EQ(test::schemaMismatch(nlohmann::json::parse(R"({"category":"News","tags":[
        {"name":"a","aliases":[]},{"name":"b","aliases":[]},{"name":"c","aliases":["x"]}]})"),
                                   rendered),
              "");
    // Breaks two rules at once: Sport is not among the choices, and an empty tags list is short of
    // three.
    EXPECT_NE(test::schemaMismatch(nlohmann::json::parse(R"({"category":"Sport","tags":[]})"), rendered), "");
}

TEST(GenerationSchemaJson, OptionalMembersAreNotRequiredAndBooleansAreTyped)
{
    // The fourth value marks text as optional. unreadOnly leaves it out and so stays required.
    const GenerationSchema schema(Schema::object(
        "Draft", std::nullopt,
        {{"text", "Keyword text", Schema::string(), true}, {"unreadOnly", "Unread only", Schema::boolean()}}));
    // An optional member keeps its place under properties and is missing only from the required
    // list.
    EXPECT_EQ(GenerationSchemaJson::render(schema),
              R"({"type":"object","title":"Draft","properties":{"text":{"type":"string","description":)"
              R"("Keyword text"},"unreadOnly":{"type":"boolean","description":"Unread only"}},"required":)"
              R"(["unreadOnly"],"additionalProperties":false})");
}
