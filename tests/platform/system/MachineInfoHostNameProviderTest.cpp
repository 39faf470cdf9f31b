/*
 * Checks that the display name comes from PRETTY_HOSTNAME in a machine info file, and from the
 * kernel's host name when the file is missing, too large or gives no usable value.
 */
#include "platform/system/MachineInfoHostNameProvider.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pellora;
using namespace pellora::test;

TEST(MachineInfoHostNameProviderTest, ThePrettyNameWinsElseTheKernelName)
{
    ScratchDirectory scratch;
    const QString kernel = MachineInfoHostNameProvider::kernelHostName().trimmed();
    // Worked out at run time so the test holds on any machine; an empty kernel name means that no
    // name is expected at all.
    const std::optional<QString> fallback = kernel.isEmpty() ? std::nullopt : std::optional<QString>(kernel);
    struct Case {
        const char* name;
        std::optional<QByteArray> contents;  // none: no file
        std::optional<QString> expected;
    };
    // Escaped quotes are undone, the last of repeated keys wins, and a value of blanks counts as
    // empty. The "too large" file does hold the key, after 70000 newlines, so its "x" must not
    // come back.
    const std::vector<Case> cases{
        {"quoted", QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ana's \\\"desk\\\"\"\n"),
         QStringLiteral("Ana's \"desk\"")},
        {"bare, the last one", QByteArray("PRETTY_HOSTNAME=old\nPRETTY_HOSTNAME=Studio\n"), QStringLiteral("Studio")},
        {"empty", QByteArray("PRETTY_HOSTNAME=\"  \"\n"), fallback},
        {"missing key", QByteArray("CHASSIS=desktop\n"), fallback},
        {"no file", std::nullopt, fallback},
        {"too large", QByteArray(70000, '\n') + "PRETTY_HOSTNAME=x\n", fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = scratch.file(QString::fromLatin1(c.name));
        if (c.contents) {
            // The inner scope closes the file, and so flushes it, before the provider reads it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(*c.contents);
        }
        EXPECT_EQ(MachineInfoHostNameProvider(path).displayName(), c.expected);
    }
}
