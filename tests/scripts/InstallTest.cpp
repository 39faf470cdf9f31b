/*
 * Installs the finished build into a scratch prefix with cmake and then inspects the files found
 * there. The build directory must already be built, and cmake and desktop-file-validate must be
 * reachable by name. Programs and icons are checked for presence, the menu entries also by the
 * external checker, and the entries and the service by searching their text.
 */
#include "tests/support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace pellora {
namespace {

// An exit code of -1 stands for a program that did not start, crashed or ran out of time.
struct Outcome {
    int exitCode = -1;
    QByteArray output;
};

Outcome runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Both output channels are merged so that a failed expectation can print everything the
    // program said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The wait also fails when the program could not be started, so a missing tool ends here and
    // not in a crash.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, process.readAll()};
    return {process.exitCode(), process.readAll()};
}

// A file that cannot be opened gives empty bytes, so the text searches below fail for it without a
// separate check.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The install a desktop expects: both programs, a menu entry for each that the desktop's own
// checker accepts, the companion's icon in the hicolor theme and its user service.
TEST(InstallTest, InstallsTheProgramsTheirEntriesTheIconsAndTheUserService)
{
    test::ScratchDirectory prefix;
    const Outcome installed = runProgram(
        QStringLiteral("cmake"),
        {QStringLiteral("--install"), QStringLiteral(PELLORA_BUILD_DIR), QStringLiteral("--prefix"), prefix.path()});
    // Nothing below makes sense without an install, so this one stops the test.
    ASSERT_EQ(installed.exitCode, 0) << installed.output.constData();
    for (const char* program : {"bin/pellora-companion", "bin/pellora-share"})
        EXPECT_TRUE(QFile::exists(prefix.path() + u'/' + QLatin1String(program))) << program;

    const QString applications = prefix.path() + QStringLiteral("/share/applications");
    QStringList entries;
    for (QDirIterator it(applications, {QStringLiteral("*.desktop")}, QDir::Files); it.hasNext();)
        entries.append(it.next());
    // The directory iterator promises no order; sorting makes the exact comparison stable. An
    // additional desktop file fails it too.
    entries.sort();
    EXPECT_EQ(entries,
              (QStringList{applications + QStringLiteral("/app.pellora.companion.desktop"),
                           applications + QStringLiteral("/pellora-share.desktop")}));
    for (const QString& entry : entries) {
        // A missing checker fails here: scripts/setup installs it.
        const Outcome validated = runProgram(QStringLiteral("desktop-file-validate"), {entry});
        EXPECT_EQ(validated.exitCode, 0) << entry.toStdString() << ": " << validated.output.constData();
        // The checker may print remarks and still exit with 0, so its output has to be empty as
        // well.
        EXPECT_TRUE(validated.output.trimmed().isEmpty())
            << entry.toStdString() << ": " << validated.output.constData();
    }
    // Browsers and file managers offer the share tool for web links.
    EXPECT_TRUE(contents(applications + QStringLiteral("/pellora-share.desktop"))
                    .contains("MimeType=x-scheme-handler/http;x-scheme-handler/https;"));
    EXPECT_TRUE(contents(applications + QStringLiteral("/app.pellora.companion.desktop"))
                    .contains("Icon=app.pellora.companion"));
    for (const char* size : {"16x16", "32x32", "48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(QFile::exists(prefix.path() + QStringLiteral("/share/icons/hicolor/") + QLatin1String(size)
                                  + QStringLiteral("/apps/app.pellora.companion.png")))
            << size;

    const QByteArray service
        = contents(prefix.path() + QStringLiteral("/share/systemd/user/pellora-companion.service"));
    EXPECT_TRUE(service.contains("Restart=on-failure")) << service.constData();
    EXPECT_TRUE(service.contains("QT_QPA_PLATFORM=offscreen")) << service.constData();
    // The path must be the one under the chosen prefix, and the newline proves that no arguments
    // follow the program.
    EXPECT_TRUE(service.contains("ExecStart=" + QFile::encodeName(prefix.path()) + "/bin/pellora-companion\n"))
        << service.constData();
}

}  // namespace
}  // namespace pellora
