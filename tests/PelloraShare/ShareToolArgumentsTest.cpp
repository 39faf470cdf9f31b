/*
 * Checks the share tool's command line at two levels: the parser called directly, and the built
 * program run as a child process. Parsing gives a variant holding either the arguments or an error
 * text, and one table covers both outcomes. A second test compares the resulting payload with the
 * shared item parser's own, and the process test checks what a refusal looks like from outside.
 */
#include "PelloraShare/ShareToolArguments.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

TEST(ShareToolArgumentsTest, Parsing)
{
    // In accepted rows the URL is kept as typed, capitals included. "--title=A = B" splits at the
    // first equals sign only, giving the title "A = B". Refused rows cover a missing, doubled or
    // unsupported URL, a repeated or unknown option, and an option without its value.
    const struct {
        QStringList arguments;
        std::optional<QString> url;  // absent: refused
        std::optional<QString> title;
        std::optional<QString> text;
    } cases[] = {
        {{"https://example.com/a"}, "https://example.com/a", std::nullopt, std::nullopt},
        {{"--title", "T", "--text", "Lead", "http://example.com/"}, "http://example.com/", "T", "Lead"},
        {{"--title=A = B", "HTTPS://Example.com"}, "HTTPS://Example.com", "A = B", std::nullopt},
        {{"--", "https://example.com/--x"}, "https://example.com/--x", std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt, std::nullopt},
        {{"--title", "T"}, std::nullopt, std::nullopt, std::nullopt},
        {{"--title"}, std::nullopt, std::nullopt, std::nullopt},
        {{"--title", "a", "--title", "b", "https://e.com/"}, std::nullopt, std::nullopt, std::nullopt},
        {{"--bogus", "https://e.com/"}, std::nullopt, std::nullopt, std::nullopt},
        {{"https://a.com/", "https://b.com/"}, std::nullopt, std::nullopt, std::nullopt},
        {{"file:///home/me/page.html"}, std::nullopt, std::nullopt, std::nullopt},
        {{"example.com"}, std::nullopt, std::nullopt, std::nullopt},
        {{"https:///nohost"}, std::nullopt, std::nullopt, std::nullopt},
        {{"javascript:alert(1)"}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const auto parsed = ShareToolArguments::parse(c.arguments);
        // A refusal must also carry a message, so an empty error text fails the row.
        if (!c.url) {
            ASSERT_TRUE(std::holds_alternative<QString>(parsed));
            EXPECT_FALSE(std::get<QString>(parsed).isEmpty());
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so std::get<QString> does
        // not throw for accepted rows.
        ASSERT_TRUE(std::holds_alternative<ShareToolArguments>(parsed)) << std::get<QString>(parsed).toStdString();
        const auto& arguments = std::get<ShareToolArguments>(parsed);
        EXPECT_EQ(arguments.url, *c.url);
        EXPECT_EQ(arguments.title, c.title);
        EXPECT_EQ(arguments.text, c.text);
    }
}

TEST(ShareToolArgumentsTest, PayloadIsTheParsersPayload)
{
    const auto parsed = ShareToolArguments::parse({"--title", " Title ", "--text", "Lead", "https://example.com/a"});
    const SharedItemPayload payload = std::get<ShareToolArguments>(parsed).payload();
    // The parser takes URL, text, title in that order, unlike the command line here. The raw "
    // Title " goes in on both sides, and the literal checks below pin the trimmed result.
    EXPECT_EQ(payload,
              SharedItemParser::payload(QStringLiteral("https://example.com/a"), QStringLiteral("Lead"),
                                        QStringLiteral(" Title "), std::nullopt, false));
    EXPECT_EQ(payload.title, "Title");
    EXPECT_EQ(payload.sourceText, "Lead");
}

TEST(ShareToolProcessTest, BadArgumentsExitWith2AndWriteNothing)
{
    // One refusal each for no arguments, an option without its value, and an unsupported scheme.
    // Every round gets a fresh home, so leftovers cannot be blamed on the wrong case.
    for (const QStringList& arguments : {QStringList{}, QStringList{"--title"}, QStringList{"file:///etc/passwd"}}) {
        ScratchDirectory home;
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.file("data"));
        environment.insert("XDG_CONFIG_HOME", home.file("config"));
        // Lets a Qt GUI program start on a machine without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(PELLORA_SHARE_TOOL), arguments);
        ASSERT_TRUE(tool.waitForFinished(20000));
        // Checked before the exit code, which has no meaning after a crash.
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 2);
        EXPECT_TRUE(tool.readAllStandardError().contains("usage: pellora-share"));
        EXPECT_TRUE(tool.readAllStandardOutput().isEmpty());
        // Hidden entries count too, so a stray .local or .config would be noticed; the dot entries
        // are left out because every directory has them.
        EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

}  // namespace
}  // namespace pellora::test
