/*
 * Runs the capture tool as a separate process and judges what it leaves behind: its exit code, its
 * printed lines, and a PNG and a JSON list of objects for a capture. Most tests call runTool, stop
 * unless it exited with 0, then pass each language folder and capture name to
 * expectReadableCapture. Those tests share one output folder, so several first delete the images
 * they are about to check. PreparedHome builds a signed-in home for the pairing test, and the last
 * test starts the tool itself in order to kill it midway.
 */
#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"
#include "PelloraShareCore/Configuration/AppGroupConstants.h"
#include "inference/systemmodel/SystemModelFolderSetting.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"
#include "tools/ui-capture/AccessibilityTree.h"
#include "tools/ui-capture/AppHome.h"
#include "tools/ui-capture/CaptureDesktop.h"
#include "tools/ui-capture/CaptureLanguage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using capture::captureLanguages;

// Files land at <folder>/<capture>.png and .json below this path, where the folder is the language
// name plus a suffix for some options, such as en-dark.
const QString captureFolder = QStringLiteral(PELLORA_TEST_BINARY_DIR "/ui-captures");

// Gives empty bytes when the file can't be opened, so a caller can't tell a missing file from an
// empty one. liveMembers relies on this for processes that vanish while it reads.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ToolResult {
    std::optional<int> exitCode;  // absent: it did not end in time, or crashed
    QByteArray output;
};

// Blocks until the tool ends or the limit passes. Callers compare exitCode with 0, and an absent
// value never equals 0, so a timeout, a crash and a failed start all fail that check.
ToolResult runTool(const QStringList& arguments, std::chrono::milliseconds limit = std::chrono::seconds(180))
{
    QProcess tool;
    // Errors and progress lines arrive in one stream, so the output printed with a failed
    // assertion tells the whole story.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(PELLORA_UI_CAPTURE_TOOL),
               QStringList{QStringLiteral("--output"), captureFolder} + arguments);
    const bool finished = tool.waitForFinished(int(limit.count()));
    if (!finished) {
        tool.kill();
        // Lets the killed process end before its output is read, which keeps whatever it printed
        // up to the timeout.
        tool.waitForFinished(5000);
    }
    ToolResult result{std::nullopt, tool.readAll()};
    // After a crash QProcess's exit code has no meaning, so it is copied only for a normal exit.
    if (finished && tool.exitStatus() == QProcess::NormalExit)
        result.exitCode = tool.exitCode();
    return result;
}

// Every key of the app's catalog: a name that equals one was never looked up.
const QSet<QString>& catalogKeys()
{
    // The catalog is parsed on the first call and kept for the life of the test program, since
    // expectReadableCapture asks for it once or more per object.
    static const QSet<QString> keys = [] {
        QSet<QString> found;
        const JsonValue catalog = Json::parse(
            contents(QStringLiteral(PELLORA_TEST_SOURCE_DIR "/resources/PelloraMac/Localizable.xcstrings")));
        for (const auto& [key, value] : JsonReader(catalog).member("strings").members())
            found.insert(key);
        return found;
    }();
    return keys;
}

bool looksLikeKey(const QString& name)
{
    // Matches a lower-case start followed by one or more dotted parts: "settings.general" matches,
    // "Pellora" and "Settings.general" do not. It catches a key that is missing from the catalog,
    // which the set lookup alone would let through.
    static const QRegularExpression dotted(QStringLiteral("^[a-z][A-Za-z0-9]*(\\.[A-Za-z0-9_-]+)+$"));
    return catalogKeys().contains(name) || dotted.match(name).hasMatch();
}

struct ShownObject {
    QString role;
    QString name;
    int depth = 0;
};

// The showing objects the tool listed beside a capture.
std::vector<ShownObject> shownObjects(const QString& language, const QString& capture)
{
    const QString path = captureFolder + u'/' + language + u'/' + capture + QStringLiteral(".json");
    const JsonValue document = Json::parse(contents(path));
    return JsonReader(document).member("objects").decodeArray([](const JsonReader& in) {
        return ShownObject{in.required<QString>("role"), in.required<QString>("name"), in.required<int>("depth")};
    });
}

// What a person sees of a capture: an image of the screen, every control named, in words.
void expectReadableCapture(const QString& language, const QString& capture)
{
    // Adds the folder and capture name to each failure below, as callers run this in loops over
    // languages and captures.
    SCOPED_TRACE((language + u'/' + capture).toStdString());
    const QImage image(captureFolder + u'/' + language + u'/' + capture + QStringLiteral(".png"));
    EXPECT_FALSE(image.isNull());
    const auto objects = shownObjects(language, capture);
    // An object at depth 1 stands for a window. Without this check an empty object list would
    // pass, because the loop below would have nothing to look at.
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const ShownObject& o) { return o.depth == 1; }))
        << "no window shows";
    for (const ShownObject& object : objects) {
        // Controls must have a name and are held to the dotted pattern too. Other objects are
        // compared with the catalog only: they may have no name, and plain text such as
        // "notes.txt" would match the pattern.
        if (capture::isControlRole(object.role)) {
            EXPECT_FALSE(object.name.trimmed().isEmpty()) << "a " << object.role.toStdString() << " has no name";
            EXPECT_FALSE(looksLikeKey(object.name))
                << "a " << object.role.toStdString() << " is named by the key " << object.name.toStdString();
        } else {
            EXPECT_FALSE(catalogKeys().contains(object.name))
                << "a " << object.role.toStdString() << " shows the key " << object.name.toStdString();
        }
    }
}

class RunningAppCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so a machine without the needed
        // programs reports skipped tests and not failed ones.
        if (const QString missing = capture::CaptureDesktop::missingProgram(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is not installed; scripts/setup installs it";
    }
};

TEST_F(RunningAppCaptureTest, ThePreviewRunShowsThePopupInEveryLanguage)
{
    // Removes images of earlier runs; otherwise a run that wrote nothing could pass on an old
    // picture.
    for (const auto& language : captureLanguages)
        QFile::remove(captureFolder + u'/' + QString::fromLatin1(language.name) + QStringLiteral("/popup.png"));
    const ToolResult run = runTool({QStringLiteral("preview")});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    for (const auto& language : captureLanguages) {
        const QString name = QString::fromLatin1(language.name);
        expectReadableCapture(name, QStringLiteral("popup"));
        // The preview's requests, one per stage of the pipeline, by their titles.
        const auto objects = shownObjects(name, QStringLiteral("popup"));
        // The titles are content and not interface text, so the same three are expected whatever
        // the language. The name must match exactly, but the role of the object is left open.
        for (const char* title :
             {"木曜日の図書館、夜8時まで開館へ", "いつもの道に、新しい発見を", "小さな庭で、夏の暑さをやわらげる"})
            EXPECT_TRUE(std::any_of(objects.begin(), objects.end(),
                                    [&](const ShownObject& o) { return o.name == QString::fromUtf8(title); }))
                << name.toStdString() << ": no row titled " << title;
        EXPECT_TRUE(run.output.contains(QStringLiteral("[%1] captured").arg(name).toUtf8()));
    }
}

TEST_F(RunningAppCaptureTest, TheSettingsRunShowsEveryPageInEveryLanguage)
{
    // These are the capture names used as file names, so they have to match the names the tool's
    // settings run gives its captures.
    const QStringList pages{QStringLiteral("settings-general"), QStringLiteral("settings-models"),
                            QStringLiteral("settings-connection"), QStringLiteral("settings-privacy")};
    for (const auto& language : captureLanguages)
        for (const QString& page : pages)
            QFile::remove(captureFolder + u'/' + QString::fromLatin1(language.name) + u'/' + page
                          + QStringLiteral(".png"));
    const ToolResult run = runTool({QStringLiteral("settings")});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    for (const auto& language : captureLanguages)
        for (const QString& page : pages)
            expectReadableCapture(QString::fromLatin1(language.name), page);
}

// The share of a capture's pixels that are near white: a light window's background.
double lightShare(const QImage& image)
{
    // Samples every second pixel in both directions, about a quarter of the image: 1280 by 720
    // gives 640 * 360 = 230400 samples. An image that failed to load has no size, so the result is
    // 0/0, a NaN, and each comparison made with it fails.
    qint64 light = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            light += image.pixelColor(x, y).lightness() > 200;
    return double(light) / (double(image.width() / 2) * (image.height() / 2));
}

TEST_F(RunningAppCaptureTest, TheDesktopTurningDarkTurnsTheOpenWindowsDark)
{
    const ToolResult run = runTool({QStringLiteral("palette")});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    for (const auto& language : captureLanguages) {
        const QString name = QString::fromLatin1(language.name);
        SCOPED_TRACE(name.toStdString());
        for (const char* capture : {"popup-light", "popup-dark", "settings-general-dark"})
            expectReadableCapture(name, QString::fromLatin1(capture));
        const QImage light(captureFolder + u'/' + name + QStringLiteral("/popup-light.png"));
        const QImage dark(captureFolder + u'/' + name + QStringLiteral("/popup-dark.png"));
        // The first bound proves there is a light window to lose; without it, two dark images
        // could not be told from a real change. The second is relative: if the light capture
        // scores 0.08, the dark one must stay below 0.02.
        EXPECT_GT(lightShare(light), 0.02) << "the popup shows on the light desktop";
        EXPECT_LT(lightShare(dark), lightShare(light) / 4) << "the open popup turned dark";
    }
}

TEST_F(RunningAppCaptureTest, ANarrowScreenWithLargeTextStillShowsEveryWindow)
{
    // One run makes the captures of both preview and settings, with every option applied to both.
    const ToolResult run = runTool({QStringLiteral("--screen"), QStringLiteral("1280x720"),
                                    QStringLiteral("--font-scale"), QStringLiteral("1.5"), QStringLiteral("--palette"),
                                    QStringLiteral("dark"), QStringLiteral("preview"), QStringLiteral("settings")});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    for (const auto& language : captureLanguages) {
        // The dark palette and the larger font each add a suffix, so English goes to en-dark-large
        // and leaves the captures in en alone.
        const QString folder = QString::fromLatin1(language.name) + QStringLiteral("-dark-large");
        for (const char* capture : {"popup", "settings-general", "settings-privacy"}) {
            expectReadableCapture(folder, QString::fromLatin1(capture));
            // A capture covers the whole screen, so its size must equal the one given to --screen.
            EXPECT_EQ(QImage(captureFolder + u'/' + folder + u'/' + QString::fromLatin1(capture) + ".png").size(),
                      QSize(1280, 720));
        }
    }
}

// Measured from the tool's start of the app to the first look that finds its window mapped, on
// a desktop whose session bus has no tray host: a real launch, so a real (generous) bound.
TEST_F(RunningAppCaptureTest, WithoutATrayHostTheWindowIsOnScreenWithinASecondOfLaunch)
{
    QFile::remove(captureFolder + QStringLiteral("/en/window.png"));
    const ToolResult run = runTool({QStringLiteral("--language"), QStringLiteral("en"), QStringLiteral("window")});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    // Tied to the exact wording the tool prints. For "[en] window on screen 420 ms after launch"
    // the captured group is 420, which is below the bound of 1000.
    static const QRegularExpression shown(QStringLiteral("\\[en\\] window on screen (\\d+) ms after launch"));
    const QRegularExpressionMatch match = shown.match(QString::fromUtf8(run.output));
    ASSERT_TRUE(match.hasMatch()) << run.output.constData();
    EXPECT_LT(match.captured(1).toInt(), 1000) << run.output.constData();
    expectReadableCapture(QStringLiteral("en"), QStringLiteral("window"));
}

// A home as a user has it after signing in: the stand-in account signed in, the system model on a
// model folder that answers (a scripted-weights model).
struct PreparedHome {
    QString path;
    QProcessEnvironment environment;
    // Must stay declared after environment: members are initialised in declaration order, and
    // paths is computed from the finished environment.
    StandardPaths paths;

    explicit PreparedHome(const QString& home)
        : path(home), environment(capture::AppHome::environment(QProcessEnvironment::systemEnvironment(), home)),
          paths(StandardPaths::fromEnvironment(environment))
    {
        capture::AppHome::create(home);
    }

    // Runs the account tool in this home's environment and waits for it to end. The ASSERT macros
    // return from the function they stand in, so this has to return void, and a failure here is
    // recorded without ending the calling test.
    void signIn(const QString& user) const
    {
        QProcess account;
        account.setProcessEnvironment(environment);
        account.setProcessChannelMode(QProcess::MergedChannels);
        account.start(QStringLiteral(PELLORA_CLOUD_ACCOUNT_TOOL),
                      {QStringLiteral("--container"), AppGroupConstants::cloudContainerIdentifier(),
                       QStringLiteral("sign-in"), user});
        ASSERT_TRUE(account.waitForFinished(20000));
        ASSERT_EQ(account.exitCode(), 0) << account.readAll().constData();
    }

    void useScriptedSystemModel() const
    {
        // The model is written first and the setting pointed at it afterwards, so the setting
        // never names a folder that isn't there yet. The folder lies inside the home and goes
        // wherever the home goes.
        const QString folder = path + QStringLiteral("/system-model");
        fixtures::writeScriptedModelFixture(QFile::encodeName(folder).toStdString(),
                                            R"({"summary":"A short summary.","tags":["capture"]})", "qwen2");
        ASSERT_TRUE(TypedDefaults::standard(paths)->set(QString::fromLatin1(SystemModelFolderSetting::key), folder));
    }
};

// In every language, on a light and a dark desktop.
TEST_F(RunningAppCaptureTest, ASignedInMacShowsTheSetUpPanelAndAPairingCodeOfItsOwnPayload)
{
    ScratchDirectory scratch;
    // Both palette runs below use this one home through --home, so the account and model are set
    // up once, before the tool first starts.
    const PreparedHome home(scratch.path());
    home.signIn(QStringLiteral("_captureUser"));
    home.useScriptedSystemModel();
    for (const QString& palette : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // The light run has no suffix, which is why the scan further down finds its image in en
        // and not in en-light.
        const QString suffix = palette == QLatin1String("dark") ? QStringLiteral("-dark") : QString();
        for (const auto& language : captureLanguages)
            for (const char* capture : {"setup.png", "pairing-code.png"})
                QFile::remove(captureFolder + u'/' + QString::fromLatin1(language.name) + suffix + u'/'
                              + QLatin1String(capture));
        // Allows 300 seconds in place of the default 180.
        const ToolResult run = runTool(
            {QStringLiteral("--home"), home.path, QStringLiteral("--palette"), palette, QStringLiteral("setup")},
            std::chrono::seconds(300));
        ASSERT_EQ(run.exitCode, 0) << run.output.constData();
        for (const auto& language : captureLanguages) {
            const QString folder = QString::fromLatin1(language.name) + suffix;
            expectReadableCapture(folder, QStringLiteral("setup"));
            expectReadableCapture(folder, QStringLiteral("pairing-code"));
        }
    }

    // The one code on the screen says which Mac this is, in the bytes its payload makes.
    QProcess zbar;
    // zbarimg writes the decoded bytes to standard output and its summary to standard error. The
    // channels are left separate here, since a merged summary would spoil the payload.
    zbar.start(
        QStringLiteral("zbarimg"),
        {QStringLiteral("--raw"), QStringLiteral("-Sbinary"), captureFolder + QStringLiteral("/en/pairing-code.png")});
    ASSERT_TRUE(zbar.waitForFinished(20000));
    const QByteArray summary = zbar.readAllStandardError();
    ASSERT_EQ(zbar.exitCode(), 0) << summary.constData();
    EXPECT_TRUE(summary.contains("scanned 1 barcode symbols")) << summary.constData();
    // Raw binary output has no line break of its own; the payload's JSON never ends in one.
    QByteArray decoded = zbar.readAllStandardOutput();
    if (decoded.endsWith('\n'))
        decoded.chop(1);
    const CompanionPairingQR payload = CompanionPairingQR::fromPayloadString(QString::fromUtf8(decoded));
    // Parsing and writing the payload again must give the same bytes, so a field that the parser
    // drops or that is written differently shows up here.
    EXPECT_EQ(payload.payloadString().toUtf8(), decoded);
    // Read from the defaults of the home the tool ran with, so the code has to carry the
    // identifier stored there and not merely a well-formed one.
    const auto macID = TypedDefaults::standard(home.paths)->stringValue(QStringLiteral("companion.macID"));
    ASSERT_TRUE(macID.has_value());
    EXPECT_EQ(Uuid::text(payload.macID), *macID);
}

// Members of process group `group` that have not ended (zombies have).
QStringList liveMembers(pid_t group)
{
    // Walks /proc and keeps the entries whose names are numbers. The list holds text such as "42
    // (my app)", which makes a failed check readable.
    QStringList members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after its last ')'.
        const QByteArray stat = contents(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // For "42 (my app) S 1 40 40" the text after ") " splits into S, 1, 40, 40, so fields[0]
        // is the state and fields[2] the process group. If the process ended after the listing,
        // stat is empty, the split gives a single field, and the size check skips it.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toInt() == group)
            members << QString::fromUtf8(stat.left(stat.lastIndexOf(')') + 1));
    }
    return members;
}

// Learns the process group from the tool's own output, checks that the group is populated, kills
// the tool and then waits for the group to empty.
TEST_F(RunningAppCaptureTest, KillingTheToolEndsEveryProcessItStarted)
{
    // Its own output folder: the preview test may be writing the shared one at the same time.
    ScratchDirectory folder;
    // Started directly because runTool would block until the tool ended, leaving no moment to kill
    // it.
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(PELLORA_UI_CAPTURE_TOOL),
               {QStringLiteral("--output"), folder.path(), QStringLiteral("--language"), QStringLiteral("en"),
                QStringLiteral("preview")});
    QByteArray output;
    static const QRegularExpression groupLine(QStringLiteral("process group (\\d+)"));
    // Killed once the app has its window up: the screen, both buses, the launcher and the app run.
    ASSERT_TRUE(spinUntil(
        [&] {
            // Each read returns only what has arrived so far and may stop in the middle of a line,
            // so the pieces are joined before searching. The wait also ends if the tool exits
            // early, which saves the full 60 seconds; the checks below tell the two endings apart.
            output += tool.readAll();
            return output.contains("[en] opened the popup") || tool.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60)))
        << output.constData();
    const auto match = groupLine.match(QString::fromUtf8(output));
    ASSERT_TRUE(match.hasMatch()) << output.constData();
    const pid_t group = match.captured(1).toInt();
    ASSERT_TRUE(output.contains("[en] opened the popup")) << output.constData();
    // The screen, two buses, the launcher and the app make five. Without this check a wrong group
    // number would look empty from the start and the test would pass without proving anything.
    ASSERT_GE(liveMembers(group).size(), 5) << qPrintable(liveMembers(group).join(u' '));

    ::kill(pid_t(tool.processId()), SIGKILL);
    // SIGKILL can't be caught, so the tool gets no chance to clean up and its processes have to
    // end without its help. Waiting here also collects the tool's own exit.
    tool.waitForFinished(5000);
    // The processes need a moment to go, so the group is looked at repeatedly for up to 10
    // seconds; any still alive are named in the failure.
    EXPECT_TRUE(spinUntil([&] { return liveMembers(group).isEmpty(); }, std::chrono::seconds(10)))
        << qPrintable(liveMembers(group).join(u' '));
}

}  // namespace
}  // namespace pellora::test
