/*
 * Checks how a password is taken from text or from a file: one line, without its line end, within
 * a size limit. The first test runs a table of inputs through fromText(), the second does the same
 * for files with fromFile(). Refusals must arrive as PasswordInput::Failure.
 */
#include "tools/cloud-account/PasswordInput.h"

#include "tests/support/TestSupport.h"

#include "platform/foundation/FileSystem.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(PasswordInput, OneLineIsThePassword)
{
    struct Case {
        QByteArray text;
        std::optional<QByteArray> password;  // absent: refused
    };
    // Line ends and blank lines after the password are dropped, but spaces around it are kept. The
    // limit is inclusive: maximumBytes passes, one byte more is refused. The input with a zero
    // byte gives its length, 8, since a plain literal would end at that byte.
    const Case cases[] = {
        {.text = "secret", .password = "secret"},
        {.text = "secret\n", .password = "secret"},
        {.text = "secret\r\n", .password = "secret"},
        {.text = "secret\n\n  \n", .password = "secret"},
        {.text = " spaced out ", .password = " spaced out "},
        {.text = "quote'back\\slash$dollar", .password = "quote'back\\slash$dollar"},
        {.text = QByteArray(PasswordInput::maximumBytes, 'x'),
         .password = QByteArray(PasswordInput::maximumBytes, 'x')},
        {.text = "", .password = std::nullopt},
        {.text = "\n", .password = std::nullopt},
        {.text = "\r\n", .password = std::nullopt},
        {.text = "first\nsecond\n", .password = std::nullopt},
        {.text = QByteArray("nul\0byte", 8), .password = std::nullopt},
        {.text = QByteArray(PasswordInput::maximumBytes + 1, 'x'), .password = std::nullopt},
        {.text = QByteArray(100000, 'x'), .password = std::nullopt},
    };
    for (const Case& c : cases) {
        // Keeps the failure message short for the inputs of many thousand bytes.
        const QByteArray shown = c.text.left(40);
        if (c.password) {
            EXPECT_EQ(PasswordInput::fromText(c.text), *c.password) << shown.constData();
        } else {
            try {
                PasswordInput::fromText(c.text);
                ADD_FAILURE() << "taken: " << shown.constData();
            } catch (const PasswordInput::Failure& failure) {
                // The refusal never repeats the input.
                if (c.text.size() > 3) {
                    // Searches for the first four bytes, "firs" for the two-line input. Shorter
                    // inputs are left out: the empty one would be found in any message.
                    EXPECT_FALSE(failure.text.toUtf8().contains(c.text.left(4))) << failure.text.toStdString();
                }
            }
        }
    }
}

TEST(PasswordInput, AFileIsReadBoundedAndAMissingOneIsRefused)
{
    test::ScratchDirectory scratch;
    const QString file = scratch.file(QStringLiteral("password"));
    FileSystem::writeAtomically(file, "from a file\n", 0600);
    EXPECT_EQ(PasswordInput::fromFile(file), QByteArray("from a file"));
    FileSystem::writeAtomically(file, QByteArray(10 * 1024 * 1024, 'x'), 0600);
    // 10 MiB is well over the limit, as the table above already has 100000 bytes refused.
    EXPECT_THROW(PasswordInput::fromFile(file), PasswordInput::Failure);
    EXPECT_THROW(PasswordInput::fromFile(scratch.file(QStringLiteral("missing"))), PasswordInput::Failure);
}

}  // namespace
}  // namespace pellora
