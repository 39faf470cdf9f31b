/*
 * Checks how a phone simulator command line is split into phone options, one command and the
 * command's own arguments. Position decides: what stands before the command configures the phone,
 * and what follows belongs to the command. Parsing refuses incomplete lines and bad phone options,
 * while a repeated, surplus or absent command argument surfaces when value, expect or required is
 * called.
 */
#include "tools/phone-simulator/PhoneCommandLine.h"

#include "tools/phone-simulator/PhoneSimulatorError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Empty parts are dropped, so an empty line gives an empty list, and no argument can contain a
// space.
QStringList words(const char* line)
{
    return QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
}

TEST(PhoneCommandLineTest, OptionsBeforeTheCommandAreThePhonesAndTheRestTheCommands)
{
    // --state appears twice: /s before the command is the state directory, and queued after it is
    // the command's value. -12.5 is taken as a value although it starts with a dash.
    const PhoneCommandLine line = PhoneCommandLine::parse(
        words("--root /r --container c.x --state /s --time-offset -12.5 wait --bookmark B --state queued"));
    EXPECT_EQ(line.options().rootDirectory, QStringLiteral("/r"));
    EXPECT_EQ(line.options().containerIdentifier, QStringLiteral("c.x"));
    EXPECT_EQ(line.options().stateDirectory, QStringLiteral("/s"));
    EXPECT_EQ(line.options().timeOffset, -12.5);
    EXPECT_EQ(line.command(), QStringLiteral("wait"));
    EXPECT_EQ(line.value(QStringLiteral("--state")), QStringLiteral("queued"));  // the command's own
    EXPECT_EQ(line.required(QStringLiteral("--bookmark")), QStringLiteral("B"));
    EXPECT_EQ(line.value(QStringLiteral("--timeout")), std::nullopt);
    EXPECT_NO_THROW(line.expect({QStringLiteral("--bookmark"), QStringLiteral("--state")}));
}

TEST(PhoneCommandLineTest, RepeatedFieldsAndFlagsAreKept)
{
    const PhoneCommandLine line
        = PhoneCommandLine::parse(words("--state /s inject --intake N --field a=int64:1 --field b=string:x --delete"));
    EXPECT_EQ(line.values(QStringLiteral("--field")),
              (QStringList{QStringLiteral("a=int64:1"), QStringLiteral("b=string:x")}));
    EXPECT_TRUE(line.flag(QStringLiteral("--delete")));
    EXPECT_FALSE(line.flag(QStringLiteral("--payload")));
}

TEST(PhoneCommandLineTest, HelpBeforeTheCommandNeedsNothingElse)
{
    // Help wins over a missing --state or command, and in the last row even over an option without
    // its value.
    for (const char* text : {"--help", "-h", "--root /r --help show", "--help --state"})
        EXPECT_TRUE(PhoneCommandLine::parse(words(text)).wantsHelp()) << text;
    EXPECT_FALSE(PhoneCommandLine::parse(words("--state /s show")).wantsHelp());
}

TEST(PhoneCommandLineTest, MalformedLinesAreUsageErrors)
{
    const char* lines[] = {
        "",                                    // nothing
        "show",                                // no --state
        "--state /s",                          // no command
        "--state",                             // option without value
        "--state /s --time-offset soon show",  // not a number
        "--state /s --time-offset inf show",   // not finite
        "--colour red --state /s show",        // unknown phone option
        "--state /s show --bookmark",          // command option without value
    };
    for (const char* text : lines) {
        // EXPECT_THROW would check the type alone; catching the error here gives access to its
        // case.
        try {
            PhoneCommandLine::parse(words(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const PhoneSimulatorError& error) {
            EXPECT_EQ(error.errorCase(), PhoneSimulatorError::Case::usage) << text;
        }
    }
    // This line parses; the repeated option and the stray x fail when they are asked about.
    const PhoneCommandLine line = PhoneCommandLine::parse(words("--state /s show --bookmark A --bookmark B x"));
    EXPECT_THROW(line.value(QStringLiteral("--bookmark")), PhoneSimulatorError);
    EXPECT_THROW(line.expect({QStringLiteral("--bookmark")}), PhoneSimulatorError);  // the plain word
    EXPECT_THROW(line.required(QStringLiteral("--url")), PhoneSimulatorError);
}

}  // namespace
}  // namespace pellora
