/*
 * Checks the result record: its optional classification, its JSON form, its equality and the rules
 * for storing it. Kind, category and tags belong together, so a result has either all three or
 * none, and hasValidClassification refuses a mixture. The same check feeds into
 * isValidStoredRecord, which adds limits on text, revisions, dates and fingerprint. The table
 * tests start each case from a fresh validResult() and change only what the case names.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

namespace pellora {
namespace {

using namespace test;

CompanionResultTag tag(QString name, std::vector<QString> aliases = {})
{
    return {std::move(name), std::move(aliases)};
}

TEST(CompanionResultTest, ClassificationPresence)
{
    // Having no classification at all is valid, which is why the two questions give different
    // answers here.
    CompanionResult none = validResult();
    none.kind.reset();
    none.category.reset();
    none.tags.reset();
    EXPECT_FALSE(none.hasClassification());
    EXPECT_TRUE(none.hasValidClassification());
    // Unset fields are left out of the JSON instead of being written as null.
    const JsonValue value = none.toJson();
    for (const char* key : {"kind", "category", "tags"})
        EXPECT_FALSE(value.contains(key)) << key;

    // Kind and category remain, but without tags the set is incomplete: it counts neither as a
    // classification nor as valid.
    CompanionResult partial = validResult();
    partial.tags.reset();
    EXPECT_FALSE(partial.hasClassification());
    EXPECT_FALSE(partial.hasValidClassification());

    // An empty list is still a value. It means classified with no tags, unlike an unset one.
    CompanionResult emptyTags = validResult();
    emptyTags.tags = std::vector<CompanionResultTag>{};
    EXPECT_TRUE(emptyTags.hasClassification());
    EXPECT_TRUE(emptyTags.hasValidClassification());
}

TEST(CompanionResultTest, ClassificationLimits)
{
    struct Case {
        const char* name;
        std::function<void(CompanionResult&)> change;
        bool valid;
    };
    // Identical aliases on purpose: eight of 64 characters fill both limits at once, and repeats
    // are not refused.
    const std::vector<QString> eightAliases(8, QString(64, u'a'));
    // The limits are 128 characters for the category, 64 for a tag name or alias, and eight each
    // for tags and aliases per tag. Lengths include padding: a space, 127 letters and a space make
    // 129 and fail, though the trimmed name would fit. Text of nothing but whitespace is refused
    // as blank.
    const std::vector<Case> cases{
        {"category of 128", [](auto& r) { r.category->name = QString(128, u'c'); }, true},
        {"category of 129", [](auto& r) { r.category->name = QString(129, u'c'); }, false},
        {"padded category of 129", [](auto& r) { r.category->name = u' ' + QString(127, u'c') + u' '; }, false},
        {"blank category", [](auto& r) { r.category->name = QStringLiteral(" \n\t"); }, false},
        {"nine tags", [](auto& r) { r.tags = std::vector<CompanionResultTag>(9, tag(QStringLiteral("t"))); }, false},
        {"eight full tags",
         [&](auto& r) { r.tags = std::vector<CompanionResultTag>(8, tag(QString(64, u't'), eightAliases)); }, true},
        {"nine aliases",
         [&](auto& r) {
             auto nine = eightAliases;
             nine.push_back(QStringLiteral("x"));
             r.tags = {tag(QStringLiteral("t"), nine)};
         },
         false},
        {"alias of 65", [](auto& r) { r.tags = {tag(QStringLiteral("t"), {QString(65, u'a')})}; }, false},
        {"blank alias", [](auto& r) { r.tags = {tag(QStringLiteral("t"), {QStringLiteral(" ")})}; }, false},
        {"tag name of 65", [](auto& r) { r.tags = {tag(QString(65, u't'))}; }, false},
        {"blank tag name", [](auto& r) { r.tags = {tag(QStringLiteral("\n"))}; }, false},
        {"repeated tags",
         [](auto& r) {
             r.tags = {tag(QStringLiteral("t")), tag(QStringLiteral("t"))};
         },
         true},
    };
    for (const Case& testCase : cases) {
        CompanionResult result = validResult();
        testCase.change(result);
        EXPECT_EQ(result.hasValidClassification(), testCase.valid) << testCase.name;
    }
}

TEST(CompanionResultTest, JsonForm)
{
    CompanionResult result = validResult();
    result.macID = macA;
    // The largest signed 64-bit integer. A double cannot hold it and would round it up to
    // 9223372036854775808, so the test fails if the number passes through floating point.
    result.ownerGeneration = 9223372036854775807;
    result.tags->push_back(tag(QStringLiteral("Bare")));
    const QByteArray data = encoded(result);
    EXPECT_TRUE(data.contains("\"ownerGeneration\":9223372036854775807")) << data.constData();
    EXPECT_TRUE(data.contains("{\"aliases\":[],\"name\":\"Bare\"}")) << data.constData();
    EXPECT_TRUE(data.contains("\"kind\":\"summary\"")) << data.constData();
    EXPECT_EQ(roundTrip(result), result);

    // Writing emits "aliases" even when the list is empty, and reading insists on it: a missing
    // key is an error, not an empty list.
    JsonValue withoutAliases = result.toJson();
    withoutAliases["tags"][0].erase("aliases");
    const auto error = decodingError([&] { read<CompanionResult>(withoutAliases); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), DecodingError::Case::keyNotFound);

    // Kind is a closed set, so an unknown name stops the whole result from being read.
    JsonValue unknownKind = result.toJson();
    unknownKind["kind"] = "translation";
    EXPECT_TRUE(decodingError([&] { read<CompanionResult>(unknownKind); }));
}

TEST(CompanionResultTest, AliasOrderMatters)
{
    // Both tags hold the same two aliases, so only their order can make the results differ.
    CompanionResult a = validResult();
    a.tags = {tag(QStringLiteral("t"), {QStringLiteral("x"), QStringLiteral("y")})};
    CompanionResult b = a;
    b.tags = {tag(QStringLiteral("t"), {QStringLiteral("y"), QStringLiteral("x")})};
    EXPECT_FALSE(a == b);
}

TEST(CompanionResultTest, StoredRecordRulesCountTheUntrimmedText)
{
    struct Case {
        const char* name;
        std::function<void(CompanionResult&)> change;
        bool valid;
    };
    // Text may have 1200 characters including padding, so 1200 letters plus a space and a newline
    // make 1202 and fail. Text must not be blank, whereas a revision only has to be non-empty: a
    // single space passes. The bad fingerprint has 64 characters, but g is not a hex digit.
    // Dropping the category alone leaves an incomplete classification, which fails the record too.
    const std::vector<Case> cases{
        {"as built", [](auto&) {}, true},
        {"text of 1200", [](auto& r) { r.text = QString(1200, u's'); }, true},
        {"1200 with padding", [](auto& r) { r.text = u' ' + QString(1200, u's') + u'\n'; }, false},
        {"blank text", [](auto& r) { r.text = QStringLiteral(" \n"); }, false},
        {"empty model revision", [](auto& r) { r.modelRevision.clear(); }, false},
        {"blank prompt revision", [](auto& r) { r.promptRevision = QStringLiteral(" "); }, true},
        {"revision of 129", [](auto& r) { r.modelRevision = QString(129, u'm'); }, false},
        {"other intake", [](auto& r) { r.intakeID = bookmarkA; }, false},
        {"NaN completion", [](auto& r) { r.completedAt = Date(NAN); }, false},
        {"bad fingerprint", [](auto& r) { r.fingerprint = QString(64, u'g'); }, false},
        {"broken classification", [](auto& r) { r.category.reset(); }, false},
    };
    for (const Case& testCase : cases) {
        CompanionResult result = validResult();
        testCase.change(result);
        EXPECT_EQ(result.isValidStoredRecord(), testCase.valid) << testCase.name;
    }
}

}  // namespace
}  // namespace pellora
