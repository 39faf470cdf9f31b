/*
 * Reads typed properties out of one JSON answer and checks both the values and the errors. The
 * tests share a constant draft that holds a string, a null, a list of strings, a Boolean and a
 * list of objects, so a wrong read can be made by asking for an existing property as another type.
 * Reads that should fail are kept as functions in a table and run through a helper that gives back
 * the error's case.
 */
#include "platform/languagemodel/GeneratedContent.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
using Case = GeneratedContent::ContentError::Case;

namespace {

const GeneratedContent draft(
    uR"({"text":"cooking","category":null,"tags":["a","b"],"unreadOnly":true,"items":[{"name":"x"},{"name":"y"}]})"_s);

// A read that succeeds gives nullopt, which equals no expected case, so a missing error fails its
// row.
std::optional<Case> failureOf(const std::function<void()>& read)
{
    try {
        read();
    } catch (const GeneratedContent::ContentError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

}  // namespace

TEST(GeneratedContentTest, ReadsTypedPropertiesAndTreatsNullOptionalsAsAbsent)
{
    EXPECT_EQ(draft.string(u"text"_s), u"cooking"_s);
    EXPECT_EQ(draft.optionalString(u"text"_s), u"cooking"_s);
    // The draft holds category as null and has no createdAfter at all; both read as absent.
    EXPECT_EQ(draft.optionalString(u"category"_s), std::nullopt);
    EXPECT_EQ(draft.optionalString(u"createdAfter"_s), std::nullopt);
    EXPECT_EQ(draft.strings(u"tags"_s), QStringList({u"a"_s, u"b"_s}));
    EXPECT_TRUE(draft.boolean(u"unreadOnly"_s));
    const auto items = draft.objects(u"items"_s);
    // Stops the test here on a wrong count, since items[1] below would be out of range.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].string(u"name"_s), u"y"_s);
}

TEST(GeneratedContentTest, MissingOrMistypedPropertiesThrowTheContentError)
{
    struct Row {
        const char* why;
        std::function<void()> read;
        Case expected;
    };
    // An optional read forgives a null or absent property but not a wrong type, as the Boolean row
    // shows. The last two rows build their content inside the function, so an error counts whether
    // building or reading raises it.
    const std::vector<Row> rows = {
        {"required but null", [] { draft.string(u"category"_s); }, Case::missingProperty},
        {"required but absent", [] { draft.strings(u"missing"_s); }, Case::missingProperty},
        {"a string read as a list", [] { draft.strings(u"text"_s); }, Case::typeMismatch},
        {"a Boolean read as a string", [] { draft.optionalString(u"unreadOnly"_s); }, Case::typeMismatch},
        {"a list of strings read as objects", [] { draft.objects(u"tags"_s); }, Case::typeMismatch},
        {"objects read as strings", [] { draft.strings(u"items"_s); }, Case::typeMismatch},
        {"a string read as a Boolean", [] { draft.boolean(u"text"_s); }, Case::typeMismatch},
        {"a partial answer", [] { GeneratedContent(u"{\"text\":\"co"_s).string(u"text"_s); }, Case::invalidJSON},
        {"an array at the root", [] { GeneratedContent(u"[]"_s).string(u"text"_s); }, Case::notAnObject},
    };
    for (const auto& row : rows)
        EXPECT_EQ(failureOf(row.read), row.expected) << row.why;
    // Repeats the first row's read to check the names the error carries, which the table leaves
    // out.
    try {
        draft.string(u"category"_s);
    } catch (const GeneratedContent::ContentError& error) {
        EXPECT_EQ(error.typeName(), u"GeneratedContent.ContentError"_s);
        EXPECT_EQ(error.caseName(), u"missingProperty"_s);
        EXPECT_EQ(error.property(), u"category"_s);
    }
}
