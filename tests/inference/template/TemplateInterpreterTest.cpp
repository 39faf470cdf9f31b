/*
 * Tests the template engine's limits: integer overflow must be reported, oversized or endless work
 * must be cut off, and large but ordinary conversations must still render. Each test feeds small
 * templates through one helper that parses, renders and joins the segments. Errors leave that
 * helper as exceptions, so each test decides for itself whether a throw is the expected result.
 */
#include "inference/template/ChatTemplate.h"
#include "inference/template/ChatTemplateError.h"

#include <gtest/gtest.h>

#include <chrono>

using pellora::ChatTemplate;
using pellora::ChatTemplateError;
using Json = nlohmann::ordered_json;

namespace {

// The variables go in as untrusted and the trusted object stays empty. The segments are joined
// without their marks, since these tests look at values and limits only.
std::string rendered(const std::string& source, const Json& untrusted = Json::object())
{
    std::string text;
    for (const auto& segment : ChatTemplate::parse(source)->render(Json::object(), untrusted))
        text += segment.text;
    return text;
}

}  // namespace

TEST(TemplateInterpreterTest, IntegerArithmeticIsCheckedNotWrapped)
{
    struct Case {
        const char* source;
        const char* expected;  // nullptr: an overflow error
    };
    // The smallest 64-bit integer is written as -9223372036854775807 - 1, because its digits
    // without the sign are already too large. Dividing it by -1 would give 2 to the power 63,
    // which does not fit, yet the remainder is a valid 0. Likewise (-2) ** 63 just fits while 2 **
    // 70 does not. 9007199254740993 is 2 to the power 53 plus one, which a detour through a double
    // would change. The range and the slice with huge steps must stop without overflowing the next
    // position.
    const Case cases[] = {
        {"{{ (-9223372036854775807 - 1) // -1 }}", nullptr},
        {"{{ (-9223372036854775807 - 1) % -1 }}", "0"},
        {"{{ 7 % -1 }}|{{ -7 // -1 }}|{{ -7 % 3 }}|{{ 7 // -2 }}", "0|7|2|-4"},
        {"{{ 9223372036854775807 + 1 }}", nullptr},
        {"{{ -9223372036854775807 - 2 }}", nullptr},
        {"{{ 4294967296 * 4294967296 }}", nullptr},
        {"{{ 777 ** 7 }}", nullptr},
        {"{{ 2 ** 70 }}", nullptr},
        {"{{ 2 ** 62 }}|{{ (-2) ** 63 }}|{{ (-1) ** 9999999999 }}|{{ 0 ** 0 }}|{{ 1 ** 9223372036854775807 }}",
         "4611686018427387904|-9223372036854775808|-1|1|1"},
        {"{{ -(-9223372036854775807 - 1) }}", nullptr},
        {"{{ (-9223372036854775807 - 1) | abs }}", nullptr},
        {"{{ [9223372036854775807, 1] | sum }}", nullptr},
        {"{{ 1e300 | int }}", nullptr},
        {"{{ '99999999999999999999' | int }}", nullptr},
        {"{{ 9007199254740993 | int }}|{{ -2.5 | int }}|{{ 'nan' | int(7) }}", "9007199254740993|-2|7"},
        {"{{ (-9223372036854775807 - 1) is divisibleby(-1) }}", "True"},
        {"{{ range(9223372036854775806, 9223372036854775807, 10) | list }}", "[9223372036854775806]"},
        {"{{ [1, 2, 3][0:3:9223372036854775807] }}", "[1]"},
    };
    for (const auto& c : cases) {
        try {
            const std::string text = rendered(c.source);
            EXPECT_TRUE(c.expected) << c.source << " rendered " << text;
            // EXPECT_TRUE does not stop the test, so this check keeps a null pointer out of the
            // string comparison.
            if (c.expected) {
                EXPECT_EQ(text, c.expected) << c.source;
            }
        } catch (const ChatTemplateError& error) {
            // The reverse mistake: an error where a value was expected. The two checks after it
            // make sure the error is about overflow and not some unrelated failure.
            EXPECT_FALSE(c.expected) << c.source << ": " << error.detail();
            EXPECT_EQ(error.errorCase(), ChatTemplateError::Case::runtime) << c.source;
            EXPECT_NE(error.detail().find("overflow"), std::string::npos) << c.source << ": " << error.detail();
        }
    }
}

// Small sources with huge results. Doubling 'ab' 40 times would give 2 to the power 41 bytes,
// f(40) would make about as many calls, and joining 1000 strings of 10 MB would give 10 GB. Other
// sources nest lists deeply or make a namespace contain itself, which could otherwise recurse
// without end.
TEST(TemplateInterpreterTest, EveryValueAndEveryRenderHasABound)
{
    // Each would take gigabytes, hours or the stack if let run.
    const char* const sources[] = {
        "{{ 'ab' * 4611686018427387904 }}",
        "{{ ['ab'] * 4611686018427387904 }}",
        "{% set ns = namespace(s='ab') %}{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
        "{% set ns = namespace(l=[1]) %}{% for i in range(40) %}{% set ns.l = ns.l + ns.l %}{% endfor %}",
        "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(40) }}",
        "{% for i in range(1000000) %}{% for j in range(1000000) %}{% endfor %}{% endfor %}",
        "{% set l = ['x' * 10000000] * 1000 %}{{ l | join('') }}",
        "{% set l = ['x' * 10000000] * 1000 %}{{ l }}",
        "{% set l = ['x' * 10000000] * 1000 %}{{ l | tojson }}",
        "{{ ('x' * 10000000) | replace('', 'yy') }}",
        "{{ [1] | tojson(indent=2147483647) }}",
        "{{ ('a' * 10000000) | list | length }}",
        "{% set ns = namespace(l=[]) %}{% for i in range(200) %}{% set ns.l = [ns.l] %}{% endfor %}{{ ns.l }}",
        "{% set ns = namespace() %}{% set ns.self = ns %}{{ ns | tojson }}",
        "{% set ns = namespace() %}{% set ns.self = [{'a': ns}] %}",
        "{% set a = namespace() %}{{ namespace(b=[a]) }}",
        // Lists that share their items compare in time exponential in their depth.
        ("{% set ns = namespace(a=[0], b=[0]) %}{% for i in range(60) %}{% set ns.a = [ns.a, ns.a] %}"
         "{% set ns.b = [ns.b, ns.b] %}{% endfor %}{{ ns.a == ns.b }}"),
    };
    for (const char* source : sources) {
        // A steady clock is not affected by changes to the system time. The check comes after the
        // render has ended, so it reports a slow case but cannot interrupt one.
        const auto start = std::chrono::steady_clock::now();
        try {
            rendered(source);
            ADD_FAILURE() << source << ": no error";
        } catch (const ChatTemplateError& error) {
            // Only the category is checked, since different sources may run into different limits.
            EXPECT_EQ(error.errorCase(), ChatTemplateError::Case::runtime) << source << ": " << error.detail();
        }
        // About a second each on an idle machine; the bound is against hours, not a benchmark.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << source;
    }
}

// Guards against limits set too low. The last expectation looks for 4 million a's and a b among 16
// million a's: comparing afresh at each position would take about 12 million times 4 million
// steps.
TEST(TemplateInterpreterTest, LimitsLeaveRealWorkAlone)
{
    // A long conversation with a large article, the kind of render the summariser asks for.
    Json messages = Json::array();
    // 400 short messages of 2000 bytes make 800,000 bytes, and the article added after them brings
    // the content to 4,800,000.
    for (int i = 0; i < 400; ++i)
        messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::string(2000, 'w')}});
    messages.push_back({{"role", "user"}, {"content", std::string(4'000'000, 'a')}});
    // The filter binds tighter than the ~ operator, so trim applies to the content alone and the
    // line break after it survives.
    const std::string source
        = "{% set ns = namespace(count=0) %}{% for m in messages %}{% set ns.count = ns.count + 1 %}"
          "{{ '<|' ~ m.role ~ '|>' ~ m.content | trim ~ '\n' }}{% endfor %}{{ ns.count }}";
    const std::string text = rendered(source, {{"messages", messages}});
    // The count is printed last, so the final three characters show that all 400 messages and the
    // article were visited.
    EXPECT_EQ(text.substr(text.size() - 3), "401");
    EXPECT_GT(text.size(), 4'800'000u);
    // A needle made to defeat naive search.
    EXPECT_EQ(
        rendered("{{ (('a' * 4000000) ~ 'b') in ('a' * 16000000) }}|{{ ('a' * 16000000).count('a' * 3000000 ~ 'b') }}"),
        "False|0");
}
