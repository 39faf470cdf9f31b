/*
 * Exercises the JSON writer, the typed JSON reader and the text helpers with literal input and
 * exact expected results. Writer output is compared as whole byte strings, which pins key order,
 * escaping and number form together. Reader failures are reduced to the kind of the thrown error,
 * so a missing key, a null and a wrong type stay distinct outcomes. Text is counted, cut and
 * compared by visible characters, not by UTF-16 units.
 */
#include "PelloraShareCore/CompanionDecodingError.h"
#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pellora {
namespace {

TEST(CompanionJsonTest, WritesNumbersAsThePlatformEncoderDoes)
{
    // Whole doubles lose their ".0", and exponents have at least two digits: 1.5e-7 is written
    // 1.5e-07. The pair 0.0001 and 1e-05 marks where exponent form begins.
    const std::vector<std::pair<double, const char*>> cases{
        {731290020.0, "731290020"}, {731894820.0, "731894820"}, {0.1, "0.1"},  {-63114076800.0, "-63114076800"},
        {1.5, "1.5"},               {0.0001, "0.0001"},         {1e-05, "1e-05"}, {1.5e-7, "1.5e-07"},
        {1e16, "1e+16"},            {731290020.25, "731290020.25"}, {0.0, "0"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(CompanionJson::write(nlohmann::json(value)), QByteArray(text)) << text;
    // The integer has to stay an integer: as a double this value would round up to
    // 9223372036854775808.
    EXPECT_EQ(CompanionJson::write(nlohmann::json(std::numeric_limits<qint64>::max())),
              QByteArray("9223372036854775807"));
    EXPECT_THROW(CompanionJson::write(nlohmann::json(std::numeric_limits<double>::infinity())), std::invalid_argument);
}

TEST(CompanionJsonTest, WritesSortedCompactEscapedObjects)
{
    // Keys sort by code unit, so "B" comes before "a". The slash is escaped, while the accented
    // letter stays as raw UTF-8.
    const nlohmann::json value{{"b", "a/b\"c\n\x01"}, {"a", nlohmann::json::array({true, nullptr})}, {"B", "\u00e9"}};
    EXPECT_EQ(CompanionJson::write(value), QByteArray("{\"B\":\"\xC3\xA9\",\"a\":[true,null],\"b\":\"a\\/b\\\"c\\n\\u0001\"}"));
}

TEST(CompanionJsonTest, ReaderDistinguishesMissingNullAndWrongType)
{
    // "big" is one above the largest signed 64-bit value: a number, so not a type mismatch, but
    // out of range.
    const nlohmann::json value =
        nlohmann::json::parse(R"({"n":null,"s":"x","i":9223372036854775807,"big":9223372036854775808,"f":3.0,"h":3.5})");
    const CompanionJsonReader reader(value, {});
    auto kindOf = [&](auto read) {
        try {
            read();
        } catch (const CompanionDecodingError& error) {
            return error.kind();
        }
        // The recorded failure makes a read that does not throw fail the test even where
        // dataCorrupted is expected.
        ADD_FAILURE() << "no error";
        return CompanionDecodingError::Kind::dataCorrupted;
    };
    using Kind = CompanionDecodingError::Kind;
    EXPECT_EQ(kindOf([&] { reader.string("missing"); }), Kind::keyNotFound);
    EXPECT_EQ(kindOf([&] { reader.string("n"); }), Kind::valueNotFound);
    EXPECT_EQ(kindOf([&] { reader.int64("s"); }), Kind::typeMismatch);
    EXPECT_EQ(kindOf([&] { reader.int64("big"); }), Kind::dataCorrupted);
    EXPECT_EQ(kindOf([&] { reader.int64("h"); }), Kind::dataCorrupted);
    EXPECT_EQ(kindOf([&] { reader.uuid("s"); }), Kind::dataCorrupted);
    EXPECT_EQ(reader.int64("i"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(reader.int64("f"), 3);
    EXPECT_FALSE(reader.optionalString("n"));
    EXPECT_FALSE(reader.optionalString("missing"));
    EXPECT_EQ(kindOf([] { CompanionJsonReader(nlohmann::json::array(), {}); }), Kind::typeMismatch);
    EXPECT_EQ(kindOf([] { CompanionJson::parse("{"); }), Kind::dataCorrupted);
}

TEST(CompanionTextTest, CountsCutsAndTrims)
{
    const QString flag = QStringLiteral("\U0001F1EF\U0001F1F5");
    const QString accented = QStringLiteral("e\u0301");
    EXPECT_EQ(CompanionText::characterCount(flag + accented + u'a'), 3);
    EXPECT_EQ(CompanionText::prefix(flag.repeated(3), 2), flag.repeated(2));
    // A limit above the length returns the whole text: three characters of two units each, with a
    // limit of five.
    EXPECT_EQ(CompanionText::prefix(accented.repeated(3), 5), accented.repeated(3));
    EXPECT_EQ(CompanionText::trimmed(QStringLiteral("\u3000\t a b\n\u0085\u2028")), QStringLiteral("a b"));
    EXPECT_TRUE(CompanionText::isBlank(QStringLiteral(" \r\n\u00A0")));
    EXPECT_TRUE(CompanionText::equal(QStringLiteral("\u00E9"), accented));
    EXPECT_FALSE(CompanionText::equal(QStringLiteral("e"), accented));
}

}  // namespace
}  // namespace pellora
