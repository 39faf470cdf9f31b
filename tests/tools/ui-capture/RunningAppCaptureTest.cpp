#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"
#include "tools/ui-capture/AccessibilityTree.h"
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

const QString captureFolder = QStringLiteral(PELLORA_TEST_BINARY_DIR "/ui-captures");

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ToolResult {
    std::optional<int> exitCode;  // absent: it did not end in time, or crashed
    QByteArray output;
};

ToolResult runTool(const QStringList& arguments, std::chrono::milliseconds limit = std::chrono::seconds(180))
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(PELLORA_UI_CAPTURE_TOOL),
               QStringList{QStringLiteral("--output"), captureFolder} + arguments);
    const bool finished = tool.waitForFinished(int(limit.count()));
    if (!finished) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    ToolResult result{std::nullopt, tool.readAll()};
    if (finished && tool.exitStatus() == QProcess::NormalExit)
        result.exitCode = tool.exitCode();
    return result;
}

// Every key of the app's catalog: a name that equals one was never looked up.
const QSet<QString>& catalogKeys()
{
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
    SCOPED_TRACE((language + u'/' + capture).toStdString());
    const QImage image(captureFolder + u'/' + language + u'/' + capture + QStringLiteral(".png"));
    EXPECT_FALSE(image.isNull());
    const auto objects = shownObjects(language, capture);
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const ShownObject& o) { return o.depth == 1; }))
        << "no window shows";
    for (const ShownObject& object : objects) {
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
        if (const QString missing = capture::CaptureDesktop::missingProgram(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString() << " is not installed; scripts/setup installs it";
    }
};

TEST_F(RunningAppCaptureTest, ThePreviewRunShowsThePopupInEveryLanguage)
{
    for (const auto& language : captureLanguages)
        QFile::remove(captureFolder + u'/' + QString::fromLatin1(language.name) + QStringLiteral("/popup.png"));
    const ToolResult run = runTool({QStringLiteral("preview")});
    ASSERT_EQ(run.exitCode, 0) << run.output.constData();
    for (const auto& language : captureLanguages) {
        const QString name = QString::fromLatin1(language.name);
        expectReadableCapture(name, QStringLiteral("popup"));
        EXPECT_TRUE(run.output.contains(QStringLiteral("[%1] captured").arg(name).toUtf8()));
    }
}

// Members of process group `group` that have not ended (zombies have).
QStringList liveMembers(pid_t group)
{
    QStringList members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        // pid (comm) state ppid pgrp ...; comm may hold spaces, so read after its last ')'.
        const QByteArray stat = contents(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toInt() == group)
            members << QString::fromUtf8(stat.left(stat.lastIndexOf(')') + 1));
    }
    return members;
}

TEST_F(RunningAppCaptureTest, KillingTheToolEndsEveryProcessItStarted)
{
    // Its own output folder: the preview test may be writing the shared one at the same time.
    ScratchDirectory folder;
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
            output += tool.readAll();
            return output.contains("[en] opened the popup") || tool.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60)))
        << output.constData();
    const auto match = groupLine.match(QString::fromUtf8(output));
    ASSERT_TRUE(match.hasMatch()) << output.constData();
    const pid_t group = match.captured(1).toInt();
    ASSERT_TRUE(output.contains("[en] opened the popup")) << output.constData();
    ASSERT_GE(liveMembers(group).size(), 5) << qPrintable(liveMembers(group).join(u' '));

    ::kill(pid_t(tool.processId()), SIGKILL);
    tool.waitForFinished(5000);
    EXPECT_TRUE(spinUntil([&] { return liveMembers(group).isEmpty(); }, std::chrono::seconds(10)))
        << qPrintable(liveMembers(group).join(u' '));
}

}  // namespace
}  // namespace pellora::test
