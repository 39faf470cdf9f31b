/*
 * Pins down when a device context is valid, how it is written as JSON and read back, and when two
 * contexts are equal. One helper builds a small valid context, and each test changes a copy of it,
 * so a result can be traced to that change. The validity cases sit on both sides of the limits for
 * names, language and number of categories. The JSON test compares exact bytes and then takes
 * required keys away one at a time.
 */
#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "platform/foundation/Uuid.h"

#include "tests/support/CompanionJsonTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace test;

// Fixed ids let the JSON test compare whole bytes. The two categories matter as well: later cases
// repeat an id, edit the second entry or swap the pair.
CompanionDeviceContext validContext()
{
    return {{*Uuid::parse(u"11111111-1111-1111-1111-111111111111"), QStringLiteral("Phone")},
            QStringLiteral("ja"),
            {{*Uuid::parse(u"22222222-2222-2222-2222-222222222222"), QStringLiteral("News")},
             {*Uuid::parse(u"33333333-3333-3333-3333-333333333333"), QStringLiteral("Tech")}}};
}

TEST(CompanionDeviceContextTest, ValidityRules)
{
    struct Case {
        const char* name;
        std::function<void(CompanionDeviceContext&)> change;
        bool valid;
    };
    const QString flag = QStringLiteral("\U0001F1EF\U0001F1F5");
    // Limits count visible characters: 80 flags are 320 UTF-16 units and still pass, while 81
    // letters do not. Length is taken before trimming, so a space, 79 letters and a space make 81
    // and fail.
    const std::vector<Case> cases{
        {"as built", [](auto&) {}, true},
        {"display name of 80 flags", [&](auto& c) { c.client.displayName = flag.repeated(80); }, true},
        {"display name of 81 characters", [](auto& c) { c.client.displayName = QString(81, u'a'); }, false},
        {"blank display name", [](auto& c) { c.client.displayName = QStringLiteral(" \n\u3000"); }, false},
        {"padding counts toward the limit", [](auto& c) { c.client.displayName = u' ' + QString(79, u'a') + u' '; },
         false},
        {"empty language", [](auto& c) { c.language.clear(); }, false},
        {"language of 16", [](auto& c) { c.language = QString(16, u'x'); }, true},
        {"language of 17", [](auto& c) { c.language = QString(17, u'x'); }, false},
        {"no categories", [](auto& c) { c.categories.clear(); }, false},
        {"256 categories",
         [](auto& c) {
             c.categories.clear();
             for (int i = 0; i < 256; ++i)
                 c.categories.push_back({Uuid::random(), QStringLiteral("C")});
         },
         true},
        {"257 categories",
         [](auto& c) {
             // Adds to the two categories already present: 2 + 255 = 257, one over the limit. The
             // case before it clears the list first and so ends at exactly 256.
             for (int i = 0; i < 255; ++i)
                 c.categories.push_back({Uuid::random(), QStringLiteral("C")});
         },
         false},
        {"repeated category id", [](auto& c) { c.categories[1].id = c.categories[0].id; }, false},
        {"blank prompt name", [](auto& c) { c.categories[1].promptName = QStringLiteral("\t"); }, false},
        {"prompt name of 128", [](auto& c) { c.categories[1].promptName = QString(128, u'p'); }, true},
        {"prompt name of 129", [](auto& c) { c.categories[1].promptName = QString(129, u'p'); }, false},
    };
    for (const Case& testCase : cases) {
        // A new context per case keeps one change from leaking into the next.
        CompanionDeviceContext context = validContext();
        testCase.change(context);
        EXPECT_EQ(context.isValid(), testCase.valid) << testCase.name;
    }
}

TEST(CompanionDeviceContextTest, JsonRoundTripAndRequiredKeys)
{
    const CompanionDeviceContext context = validContext();
    const QByteArray data = encoded(context);
    // Object keys come out sorted, whereas the categories keep their own order.
    EXPECT_EQ(
        data,
        QByteArray(R"({"categories":[{"id":"22222222-2222-2222-2222-222222222222","promptName":"News"},)"
                   R"({"id":"33333333-3333-3333-3333-333333333333","promptName":"Tech"}],)"
                   R"("client":{"displayName":"Phone","id":"11111111-1111-1111-1111-111111111111"},"language":"ja"})"));
    EXPECT_EQ(read<CompanionDeviceContext>(Json::parse(data)), context);

    for (const char* key : {"client", "language", "categories"}) {
        // Starts from the full JSON each time, so just one key is missing and keyNotFound can
        // refer to nothing else.
        JsonValue value = context.toJson();
        value.erase(key);
        try {
            read<CompanionDeviceContext>(value);
            ADD_FAILURE() << key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.errorCase(), DecodingError::Case::keyNotFound) << key;
        }
    }
    JsonValue missingPrompt = context.toJson();
    missingPrompt["categories"][1].erase("promptName");
    EXPECT_THROW(read<CompanionDeviceContext>(missingPrompt), DecodingError);
}

TEST(CompanionDeviceContextTest, EqualityIsCanonicalAndOrdered)
{
    CompanionDeviceContext composed = validContext();
    // One name uses a single code point for the accented letter, the other a letter plus a
    // combining mark. They differ in length but are canonically equivalent, so the contexts must
    // be equal.
    composed.client.displayName = QStringLiteral("Caf\u00E9");
    CompanionDeviceContext decomposed = validContext();
    decomposed.client.displayName = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(composed, decomposed);

    CompanionDeviceContext reordered = validContext();
    // The same categories in another order make a different context; equality does not treat the
    // list as a set.
    std::swap(reordered.categories[0], reordered.categories[1]);
    EXPECT_FALSE(reordered == validContext());
}

}  // namespace
}  // namespace pellora
