/*
 * Launches the companion app in homes that are empty, already in use or unusable, and checks its
 * exit code, its messages and the files it leaves. No account is signed in and no phone takes
 * part. Each test declares its scratch directory before the processes, so a child still running is
 * killed before the directory object goes. Since start() returns once the process exists, tests
 * that need a working app poll for a file it writes. Launches that must fail have their obstacle
 * put in place first.
 */
#include "CompanionProcess.h"

#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "platform/foundation/FileLock.h"
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pellora::test {
namespace {

// A missing or unreadable file gives empty contents, so a test can poll a file the app has not
// created yet.
QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Called after the app has ended, so messages from its shutdown count too. CompanionProcess keeps
// what it has read, so earlier reads lose nothing.
void expectCleanStandardError(const QByteArray& error)
{
    for (const char* noise : {"could not connect to display", "QThread: Destroyed", "Expect troubles"})
        EXPECT_FALSE(error.contains(noise)) << "stderr has \"" << noise << "\":\n" << error.constData();
}

TEST(CompanionProcessTest, AFreshHeadlessHomeStartsOneInstanceAndQuitsOnSigterm)
{
    ScratchDirectory home;
    CompanionProcess first(home.path());
    first.start();
    const QString defaults = first.configHome() + QStringLiteral("/pellora/app.pellora.json");
    // The id in the settings shows that the first app is well into its start. Launching the second
    // sooner could let the two race to be the running instance.
    ASSERT_TRUE(spinUntil([&] { return fileContents(defaults).contains("companion.macID"); }))
        << first.standardError().constData();

    CompanionProcess second(home.path());
    second.start();
    // The later launch ends by itself with 0, as finding a running instance is not an error.
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(second.standardError().contains("already running"));
    EXPECT_TRUE(first.isRunning());

    EXPECT_EQ(first.terminate(), 0) << first.standardError().constData();
    expectCleanStandardError(first.standardError());
}

TEST(CompanionProcessTest, ALockHolderThatDoesNotAnswerIsNamedAndTheLaunchFails)
{
    ScratchDirectory home;
    CompanionProcess companion(home.path());
    // The app has not run in this home, so the test makes the folder itself to have a place for
    // the lock file.
    const QString folder = companion.dataHome() + QStringLiteral("/pellora");
    FileSystem::createDirectories(folder, FileSystem::DirectoryPermissions::OwnerOnly);
    // This test process holds the lock and listens on no socket, as a hung or foreign process would.
    const std::optional<FileLock> held = FileLock::tryAcquire(folder + QStringLiteral("/companion.lock"));
    ASSERT_TRUE(held);
    companion.start();
    // Ends with 1 here, unlike the 0 of a launch that reaches a running instance.
    EXPECT_EQ(companion.waitForExit(), 1);
    const QByteArray error = companion.standardError();
    EXPECT_FALSE(error.contains("already running")) << error.constData();
    // The lock is held by this test process, so the message has to name its pid.
    EXPECT_TRUE(error.contains("pid " + QByteArray::number(::getpid()))) << error.constData();
}

TEST(CompanionProcessTest, ALongDataPathStillLetsALaterLaunchAndACommandReachTheRunningOne)
{
    ScratchDirectory scratch;
    // The data folder's own path is about 115 characters, past what a socket path may hold.
    QString home = scratch.path() + u'/';
    // Pads the home to 110 characters. A scratch path of 30 plus the slash is 31, so 79 letters
    // are added; "/data" then makes 115. If the scratch path is already that long, one letter is
    // still added so that the folder has a name.
    home += QString(std::max<qsizetype>(1, 110 - home.size()), u'h');
    CompanionProcess first(home);
    // The 8 is the length of "/pellora", the folder inside the data home. Linux allows 108 bytes
    // for a socket path.
    ASSERT_GE(first.dataHome().size() + 8, 115);
    first.start();
    const QString defaults = first.configHome() + QStringLiteral("/pellora/app.pellora.json");
    ASSERT_TRUE(spinUntil([&] { return fileContents(defaults).contains("companion.macID"); }))
        << first.standardError().constData();
    CompanionProcess second(home);
    second.start();
    EXPECT_EQ(second.waitForExit(), 0) << second.standardError().constData();
    EXPECT_TRUE(second.standardError().contains("already running"));
    const CompanionProcess::CommandResult status = first.command({QStringLiteral("--status")});
    EXPECT_EQ(status.exitCode, 0) << status.standardError.constData();
    EXPECT_TRUE(status.standardOutput.contains("Account: ")) << status.standardOutput.constData();
    EXPECT_TRUE(status.standardOutput.contains("Main thread: longest stall ")) << status.standardOutput.constData();
    EXPECT_EQ(first.terminate(), 0) << first.standardError().constData();
    EXPECT_FALSE(first.standardError().contains("cannot listen")) << first.standardError().constData();
}

TEST(CompanionProcessTest, ASettingsFolderThatCannotBeWrittenEndsTheLaunchAndSaysWhichAndWhatToDo)
{
    ScratchDirectory home;
    CompanionProcess companion(home.path());
    // The settings folder is a file, so nothing can be written in it (not even by root).
    QDir().mkpath(companion.configHome());
    FileSystem::writeAtomically(companion.configHome() + QStringLiteral("/pellora"), "x");
    companion.start();
    EXPECT_EQ(companion.waitForExit(), 1);
    const QByteArray error = companion.standardError();
    // The match stops at the config home, so it holds whether the message names that folder or the
    // `pellora` file inside it.
    EXPECT_TRUE(error.contains("cannot start: the folder or file " + QFile::encodeName(companion.configHome())))
        << error.constData();
    EXPECT_TRUE(error.contains("XDG_CONFIG_HOME")) << error.constData();
    EXPECT_TRUE(error.contains("CocoaError.")) << error.constData();
}

TEST(CompanionProcessTest, UITestingRunsCoexistAndWriteNothingUnderTheDataHome)
{
    ScratchDirectory home;
    CompanionProcess one(home.path());
    // The same home as `one`: without the argument, the later launch would end as already running.
    CompanionProcess two(home.path());
    one.start({QStringLiteral("-uiTesting")});
    two.start({QStringLiteral("-uiTesting")});
    // Each test run makes its own diagnostics folder in the private temporary directory.
    const auto diagnosticsFolders = [&] {
        // Both runs share one runtime directory, so asking `one` for it finds the folders of both.
        return QDir(one.runtimeDirectory() + QStringLiteral("/pellora"))
            .entryList({QStringLiteral("pellora-diagnostics-*")}, QDir::Dirs)
            .size();
    };
    ASSERT_TRUE(spinUntil([&] { return diagnosticsFolders() == 2; })) << one.standardError().constData();
    EXPECT_EQ(one.terminate(), 0) << one.standardError().constData();
    EXPECT_EQ(two.terminate(), 0) << two.standardError().constData();
    QStringList written;
    // Walked only after both runs have ended, so anything written while quitting is found too. A
    // data home that was never created gives no entries and passes.
    for (QDirIterator it(one.dataHome(), QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        written.append(it.next());
    EXPECT_TRUE(written.isEmpty()) << qPrintable(written.join(u'\n'));
}

TEST(CompanionProcessTest, AStoreThatCannotBeOpenedEndsTheLaunchWithTheBootstrapMessage)
{
    ScratchDirectory home;
    CompanionProcess companion(home.path());
    // Makes a directory where the store file belongs, so the store cannot be opened as a file.
    QDir().mkpath(companion.dataHome() + u'/' + AppGroupConstants::appGroupIdentifier() + u'/'
                  + QString::fromLatin1(AppGroupConstants::storeName));
    companion.start();
    EXPECT_EQ(companion.waitForExit(), 1);
    EXPECT_TRUE(companion.standardError().contains("Failed to bootstrap persistence: "))
        << companion.standardError().constData();
}

}  // namespace
}  // namespace pellora::test
