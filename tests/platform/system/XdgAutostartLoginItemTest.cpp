/*
 * Checks a login item that is kept as a .desktop file in an autostart folder. The fixture tests
 * register and unregister the item, or write its file by hand, and then compare the status with
 * what is on disk. The last test takes the quoting of the Exec value by itself through static
 * functions, without touching any file.
 */
#include "platform/system/XdgAutostartLoginItem.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pellora;

namespace {

// The members initialise in order, each from the one before. The program path holds a space and a
// percent sign, so that its Exec line needs both quoting and escaping.
struct AutostartFixture : ::testing::Test {
    test::ScratchDirectory scratch;
    QString directory = scratch.file("config/autostart");
    XdgAutostartLoginItem item{directory, QStringLiteral("/opt/a b/100%/pellora-companion")};
};

TEST_F(AutostartFixture, RegisterWritesTheEntryAndUnregisterRemovesOnlyIt)
{
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_EQ(item.entryPath(), directory + "/app.pellora.companion.desktop");

    // Neither "config" nor "autostart" exists yet, so registering has to create the folders as
    // well as the file.
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    // The percent sign is doubled because a single one starts a field code in Exec, and the quotes
    // keep the path with its space a single argument.
    EXPECT_EQ(FileSystem::readFile(item.entryPath()),
              "[Desktop Entry]\nType=Application\nName=Pellora\nExec=\"/opt/a b/100%%/pellora-companion\"\n");
    FileSystem::writeAtomically(directory + "/other.desktop", "[Desktop Entry]\n");

    item.registerItem();  // again: same file, still one entry of ours
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_FALSE(FileSystem::exists(item.entryPath()));
    EXPECT_TRUE(FileSystem::exists(directory + "/other.desktop"));
    EXPECT_NO_THROW(item.unregisterItem());  // missing is success
}

TEST_F(AutostartFixture, HiddenInTheMainGroupSwitchesTheEntryOff)
{
    // Hidden counts only as that exact key inside [Desktop Entry]. Spaces around the equals sign
    // and after the value don't matter, X-Hidden is a different key, and a group such as [Desktop
    // Action x] has no say over the entry. An empty file switches nothing off, so it reads as
    // enabled.
    const struct {
        const char* text;
        LoginItem::Status status;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nHidden=true\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nHidden = true \n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nHidden=false\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nX-Hidden=true\n", LoginItem::Status::enabled},
        {"[Desktop Action x]\nHidden=true\n", LoginItem::Status::enabled},
        {"", LoginItem::Status::enabled},
    };
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::Default);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FileSystem::writeAtomically(item.entryPath(), c.text);
        EXPECT_EQ(item.status(), c.status);
    }
}

TEST_F(AutostartFixture, AFileWhereTheFolderBelongsFailsAndLeavesItOff)
{
    FileSystem::createDirectories(scratch.file("config"), FileSystem::DirectoryPermissions::Default);
    // A regular file now occupies the folder's path, so the folder can't be created; the failed
    // attempt must leave that file's content alone.
    FileSystem::writeAtomically(directory, "not a folder");
    EXPECT_THROW(item.registerItem(), FileSystemError);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_EQ(FileSystem::readFile(directory), "not a folder");
}

TEST(XdgAutostartLoginItemTest, ExecArgumentsAreQuotedAndEscaped)
{
    // Two layers of escaping apply. Quoting turns a backslash into two, and the string rules of
    // desktop files double each again, so one backslash ends up as four; a quote becomes a
    // backslash and a quote, then two backslashes and a quote. Line breaks and tabs are written as
    // \n and \t, and non-ASCII text stays as it is.
    const struct {
        QString program;
        QString quoted;
    } cases[] = {
        {"/usr/bin/pellora-companion", R"("/usr/bin/pellora-companion")"},
        {"/a b/100%/x", R"("/a b/100%%/x")"},
        {R"(/q"uote)", R"("/q\\"uote")"},
        {"/tick`/dollar$", R"("/tick\\`/dollar\\$")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
        {"/line\nbreak\ttab", R"("/line\nbreak\ttab")"},
        {QString::fromUtf8("/ユーザー/プログラム"), QString::fromUtf8("\"/ユーザー/プログラム\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        EXPECT_EQ(XdgAutostartLoginItem::quotedExecArgument(c.program), c.quoted);
    }
    // One line per key whatever the path holds.
    EXPECT_EQ(XdgAutostartLoginItem::entry("/x\ny").count('\n'), 4);
}

}  // namespace
