#include "platform/foundation/RegularExpression.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

// The platform dialect: word boundaries, white space classes and inline case folding as ICU has them.
TEST(RegularExpressionTest, ReplacesEveryMatchInThePlatformDialect)
{
    const struct {
        QString pattern;
        QString text;
        QString replacement;
        QString expected;
    } cases[] = {
        // "\b" needs a word character on one side only: a web address glued to a word stays.
        {u"(?i)\\b(?:https?://|www\\.)\\S+"_s, u"see HTTPS://a.example/x?q=1 and www.b.example."_s, u""_s,
         u"see  and "_s},
        {u"(?i)\\b(?:https?://|www\\.)\\S+"_s, u"foohttp://a.example"_s, u""_s, u"foohttp://a.example"_s},
        // "\s" covers the ideographic space and the line separator; "\S" stops at them.
        {u"\\s+"_s, u"a\u3000\u2028 \tb"_s, u" "_s, u"a b"_s},
        {u"\\n{3,}"_s, u"a\n\n\n\nb\n\nc"_s, u"\n\n"_s, u"a\n\nb\n\nc"_s},
        {u"[ \\t]+\\n"_s, u"a \t\nb  \n\n"_s, u"\n"_s, u"a\nb\n\n"_s},
        // The replacement is literal.
        {u"x"_s, u"axbx"_s, u"$0\\"_s, u"a$0\\b$0\\"_s},
        {u"x"_s, u"none"_s, u"y"_s, u"none"_s},
        {u"x"_s, u""_s, u"y"_s, u""_s},
        // Text outside the Basic Multilingual Plane is matched by scalar.
        {u"."_s, u"\U0001F600"_s, u"!"_s, u"!"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegularExpression(c.pattern).replacingMatches(c.text, c.replacement), c.expected)
            << c.pattern.toStdString();
}

TEST(RegularExpressionTest, RefusesAPatternThatDoesNotCompile)
{
    EXPECT_THROW(RegularExpression(u"(unclosed"), std::invalid_argument);
}
