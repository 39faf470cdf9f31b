/*
 * Feeds ChatTemplate generated and malformed sources and checks what comes back: the rendered
 * text, or the case and detail of the ChatTemplateError it throws. Deep nesting is built by
 * repeating a short piece thousands of times. Sources that could exhaust the stack go to a helper
 * that parses and renders on a thread of its own and hands the error back as a value. The other
 * checks call ChatTemplate on the test's thread and catch there.
 */
#include "inference/template/ChatTemplate.h"
#include "inference/template/ChatTemplateError.h"

#include <gtest/gtest.h>

#include <pthread.h>

using pellora::ChatTemplate;
using pellora::ChatTemplateError;
using Json = nlohmann::ordered_json;

namespace {

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// AddressSanitizer's red zones make every frame several times larger than in a normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t frameScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC through the macro above. The query needs an #if of its
// own: a preprocessor without __has_feature could not parse the call, even behind a defined() test
// on the same line.
constexpr std::size_t frameScale = 4;
#else
constexpr std::size_t frameScale = 1;
#endif
#else
constexpr std::size_t frameScale = 1;
#endif

// Parses and renders on a thread with a small stack, as worker threads may have.
std::optional<ChatTemplateError> parseAndRenderOnSmallStack(const std::string& source)
{
    // Carries the source in and the error out through the single pointer a thread function
    // receives. It lives on this function's stack, so the thread must be joined before the
    // function returns.
    struct Job {
        const std::string* source;
        std::optional<ChatTemplateError> error;
    } job{&source, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 512 KiB in a normal build, 4 * 512 KiB = 2 MiB under AddressSanitizer. The size has to be
    // set before pthread_create, which reads it from the attributes.
    pthread_attr_setstacksize(&attributes, frameScale * 512 * 1024);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto& job = *static_cast<Job*>(argument);
            // An exception that leaves the thread function ends the whole process, so a template
            // error is copied into the job instead.
            try {
                ChatTemplate::parse(*job.source)->render(Json::object(), Json::object());
            } catch (const ChatTemplateError& error) {
                job.error = error;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(started, 0);
    pthread_join(thread, nullptr);
    return job.error;
}

}  // namespace

// A stack overflow would kill the test binary, so getting an error back at all is half the check.
// The operator, attribute, filter and call chains contain no nested brackets, yet are expected to
// hit the same limit.
TEST(TemplateParserTest, DeepNestingIsASyntaxErrorNotACrash)
{
    const std::string sources[] = {
        "{{ " + repeated("(", 5000) + "1" + repeated(")", 5000) + " }}",
        "{{ " + repeated("[", 10000) + repeated("]", 10000) + " }}",
        "{{ " + repeated("{'a': ", 3000) + "1" + repeated("}", 3000) + " }}",
        "{{ " + repeated("not ", 10000) + "x }}",
        "{{ " + repeated("-", 10000) + "1 }}",
        "{{ 1" + repeated(" + 1", 10000) + " }}",
        "{{ 'a'" + repeated(" ~ 'a'", 10000) + " }}",
        "{{ x" + repeated(".a", 10000) + " }}",
        "{{ x" + repeated("|trim", 10000) + " }}",
        "{{ f" + repeated("()", 10000) + " }}",
        repeated("{% if true %}", 3000) + repeated("{% endif %}", 3000),
        repeated("{% for i in [1] %}", 3000) + repeated("{% endfor %}", 3000),
    };
    for (const auto& source : sources) {
        const auto error = parseAndRenderOnSmallStack(source);
        // Stops the test when there is no error, because the next lines dereference the optional.
        // Messages show 40 characters of sources that run to tens of thousands.
        ASSERT_TRUE(error) << source.substr(0, 40);
        EXPECT_EQ(error->errorCase(), ChatTemplateError::Case::syntax) << source.substr(0, 40) << error->detail();
        EXPECT_NE(error->detail().find("nests too deeply"), std::string::npos) << error->detail();
    }
}

TEST(TemplateParserTest, NestingUpToTheLimitRendersOnASmallStack)
{
    // Just under the limit, in every form at once: a render that recurses through macros too.
    const std::string source = "{% macro f(n) %}{% if n > 0 %}" + repeated("{% if true %}", 30) + "{{ "
        + repeated("(", 30) + "f(n - 1)" + repeated(")", 30) + " }}" + repeated("{% endif %}", 30)
        + "{% endif %}{% endmacro %}{{ f(60) }}";
    const auto error = parseAndRenderOnSmallStack(source);
    // Either outcome passes: a complete render, or a runtime error for recursing too far. A syntax
    // error would mean that the parser had refused the nesting. The macro calls itself from f(60)
    // down to f(0), so up to 60 * 30 = 1800 if blocks are open at once.
    if (error) {
        EXPECT_EQ(error->errorCase(), ChatTemplateError::Case::runtime) << error->detail();
    }
    EXPECT_EQ(ChatTemplate::parse("{{ " + repeated("(", 60) + "1" + repeated(")", 60) + " }}")
                  ->render(Json::object(), Json::object())
                  .front()
                  .text,
              "1");
}

TEST(TemplateParserTest, NumbersOutOfRangeAreTemplateErrors)
{
    auto render = [](const std::string& source) {
        std::string text;
        for (const auto& segment : ChatTemplate::parse(source)->render(Json::object(), Json::object()))
            text += segment.text;
        return text;
    };
    // As Python reads float literals: out of range is infinity or zero.
    EXPECT_EQ(render("{{ 7e777 }}|{{ -7e777 }}|{{ 7e-777 }}"), "inf|-inf|0.0");
    // Both numbers are above 2^64 - 1 = 18446744073709551615, one as an index after a dot, one as
    // a literal. Parsing alone must throw; nothing is rendered.
    for (const char* source : {"{{ x.77777777777777777777 }}", "{{ 99999999999999999999 }}"}) {
        try {
            ChatTemplate::parse(source);
            ADD_FAILURE() << source;
        } catch (const ChatTemplateError& error) {
            EXPECT_EQ(error.errorCase(), ChatTemplateError::Case::unsupported) << source;
        }
    }
    // The last code point is U+10FFFF, so the first escape is one past the end; the second is a
    // lone surrogate, which has no UTF-8 form. The doubled backslash leaves the escape for the
    // template parser to read.
    for (const char* source : {"{{ '\\U00110000' }}", "{{ '\\ud800' }}"}) {
        try {
            ChatTemplate::parse(source);
            ADD_FAILURE() << source;
        } catch (const ChatTemplateError& error) {
            EXPECT_EQ(error.errorCase(), ChatTemplateError::Case::syntax) << source;
        }
    }
}

TEST(TemplateParserTest, ErrorsNameTheLineOfTheirTag)
{
    struct Case {
        const char* name;
        std::string source;
        const char* line;
    };
    const Case cases[] = {
        {.name = "first line", .source = "{{ x. }}", .line = "line 1:"},
        {.name = "after text lines", .source = "a\nb\n{{ x. }}", .line = "line 3:"},
        {.name = "after earlier tags",
         .source = "{{ a }}\n{% if b %}\n{{ c }}{% endif %}\n\n{{ 1 + }}",
         .line = "line 5:"},
        {.name = "carriage returns", .source = "a\r\nb\r\n{% bogus %}", .line = "line 3:"},
        {.name = "unclosed tag at the end", .source = "x\ny\n{{ a", .line = "line 3:"},
        {.name = "unclosed comment", .source = "\n\n\n{# never closed", .line = "line 4:"},
        {.name = "many lines before", .source = repeated("{{ 'a' }}\n", 5000) + "{{ ) }}", .line = "line 5001:"},
    };
    for (const auto& c : cases) {
        try {
            ChatTemplate::parse(c.source);
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const ChatTemplateError& error) {
            // Searching backwards from position 0 can match at the very start or not at all, so 0
            // means that the detail begins with the expected line.
            EXPECT_EQ(error.detail().rfind(c.line, 0), 0u) << c.name << ": " << error.detail();
        }
    }
}

TEST(TemplateParserTest, ASourceOverTheCapIsRefusedBeforeParsing)
{
    // Exactly at the cap parses; one byte more is refused, whatever it holds.
    EXPECT_NO_THROW(ChatTemplate::parse(std::string(ChatTemplate::maximumSourceBytes, 'a')));
    // The tail would be a syntax error if the parser reached it, so the unsupported case expected
    // below shows that the size was checked first.
    const std::string over = std::string(ChatTemplate::maximumSourceBytes, 'a') + "{{ unclosed";
    try {
        ChatTemplate::parse(over);
        ADD_FAILURE() << "parsed";
    } catch (const ChatTemplateError& error) {
        EXPECT_EQ(error.errorCase(), ChatTemplateError::Case::unsupported) << error.detail();
        EXPECT_NE(error.detail().find("bytes"), std::string::npos) << error.detail();
    }
}
