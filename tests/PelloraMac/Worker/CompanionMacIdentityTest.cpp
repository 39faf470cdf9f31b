/*
 * Checks how CompanionMacIdentity::settle picks this Mac's id from two places, the mac-id file in
 * the state folder and a string in the settings, and that both hold the same id afterwards. Each
 * table case sets up the two places in its own scratch directory, settles, reads both back and
 * settles a second time. A readable file beats the settings, and a readable setting beats a fresh
 * id. The last test covers settings that cannot be stored, where settle throws instead of
 * returning an id.
 */
#include "PelloraMac/Worker/CompanionMacIdentity.h"

#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace pellora {
namespace {

TEST(CompanionMacIdentityTest, TheStateFileWinsAndIsWrittenOnceFromTheSettingsOrAFreshID)
{
    const QUuid inFile = Uuid::random();
    const QUuid inSettings = Uuid::random();
    enum class Expect { fileID, settingsID, fresh };
    struct Case {
        const char* name = "";
        // nullopt leaves the file or the setting out altogether, unlike the corrupt cases, where
        // it is present but cannot be parsed.
        std::optional<QByteArray> file = std::nullopt;
        std::optional<QString> setting = std::nullopt;
        Expect expect = Expect::fresh;
    };
    const Case cases[] = {
        {.name = "neither", .expect = Expect::fresh},
        {.name = "settings only", .setting = Uuid::text(inSettings), .expect = Expect::settingsID},
        {.name = "file only", .file = Uuid::text(inFile).toLatin1() + '\n', .expect = Expect::fileID},
        {.name = "both disagree",
         .file = Uuid::text(inFile).toLatin1(),
         .setting = Uuid::text(inSettings),
         .expect = Expect::fileID},
        {.name = "corrupt file",
         .file = QByteArray("not an id"),
         .setting = Uuid::text(inSettings),
         .expect = Expect::settingsID},
        {.name = "corrupt setting",
         .file = Uuid::text(inFile).toLatin1(),
         .setting = QStringLiteral("x"),
         .expect = Expect::fileID},
    };
    for (const Case& c : cases) {
        test::ScratchDirectory scratch;
        const QString state = scratch.path() + QStringLiteral("/state/pellora");
        const QString path = state + QStringLiteral("/mac-id");
        TypedDefaults defaults(scratch.path() + QStringLiteral("/config/app.json"));
        const QString key = QString::fromLatin1(CompanionMacWorker::macIDKey);
        if (c.file) {
            FileSystem::createDirectories(state, FileSystem::DirectoryPermissions::OwnerOnly);
            FileSystem::writeAtomically(path, *c.file);
        }
        if (c.setting) {
            ASSERT_TRUE(defaults.set(key, *c.setting));
        }

        const QUuid id = CompanionMacIdentity::settle(state, defaults);
        switch (c.expect) {
        case Expect::fileID: EXPECT_EQ(id, inFile) << c.name; break;
        case Expect::settingsID: EXPECT_EQ(id, inSettings) << c.name; break;
        case Expect::fresh:
            EXPECT_FALSE(id.isNull()) << c.name;
            EXPECT_NE(id, inFile) << c.name;
            // A fresh id must match neither prepared one, which shows that the scratch directory
            // carried nothing over from another case.
            EXPECT_NE(id, inSettings) << c.name;
            break;
        }
        EXPECT_EQ(defaults.stringValue(key), Uuid::text(id)) << c.name;
        // Trimmed because the "file only" case stores its id with a newline at the end.
        EXPECT_EQ(Uuid::parse(QString::fromLatin1(FileSystem::readFile(path).trimmed())), id) << c.name;
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        // In the fileID cases the test wrote the file itself, so its mode says nothing about
        // settle. In the others settle wrote or replaced it, and the id must be readable and
        // writable by the owner alone.
        if (c.expect != Expect::fileID) {
            EXPECT_EQ(status.st_mode & 0777, 0600u) << c.name;
        }
        // Settled again, nothing changes.
        EXPECT_EQ(CompanionMacIdentity::settle(state, defaults), id) << c.name;
    }
}

TEST(CompanionMacIdentityTest, ASettingsFileThatCannotBeWrittenIsAnError)
{
    test::ScratchDirectory scratch;
    const QString state = scratch.path() + QStringLiteral("/state");
    // The settings' folder is a file, so nothing can be written beneath it (even by root).
    FileSystem::writeAtomically(scratch.path() + QStringLiteral("/config"), "x");
    TypedDefaults defaults(scratch.path() + QStringLiteral("/config/app.json"));
    // The state folder is not blocked, so it is the settings that make settle fail.
    EXPECT_ANY_THROW(CompanionMacIdentity::settle(state, defaults));
}

}  // namespace
}  // namespace pellora
