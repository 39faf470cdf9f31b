// Captures the companion's windows as a person sees them, in each language, on a desktop of its own.
//   pellora-ui-capture [--app PATH] [--output DIR] [--home DIR] [--language NAME ...]
//                      [--palette light|dark] [--screen WIDTHxHEIGHT] [--font-scale FACTOR] RUN ...
// RUN is a run file (see CaptureRun.h), or the name of one in tools/ui-capture/runs ("preview").
// Languages: en, ja, zh-Hans, zh-Hant, ko (all five unless named). Captures go to
// OUTPUT/<language>/<name>.png, with the showing accessible objects in <name>.json beside each;
// the folder is <language>-dark for a dark palette and gets "-large" for a font scale above 1.
// --home runs the app in a home the caller prepared (a signed-in account, settings), else each run
// gets a fresh one. Exit status: 0 done, 1 a run failed, 64 usage, 69 Xvfb or AT-SPI missing.
#include "tools/ui-capture/AccessibilityTree.h"
#include "tools/ui-capture/CaptureDesktop.h"
#include "tools/ui-capture/CaptureError.h"
#include "tools/ui-capture/CaptureLanguage.h"
#include "tools/ui-capture/CaptureRun.h"
#include "tools/ui-capture/CaptureSession.h"
#include "tools/ui-capture/ProcessGroupReaper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>
#include <vector>

using namespace pellora;
using namespace pellora::capture;

namespace {

int usage()
{
    std::fputs(
        "usage: pellora-ui-capture [--app PATH] [--output DIR] [--home DIR] [--language NAME ...]\n"
        "                          [--palette light|dark] [--screen WIDTHxHEIGHT] [--font-scale FACTOR] RUN ...\n"
        "languages: en ja zh-Hans zh-Hant ko\n",
        stderr);
    return 64;
}

QString runPath(const QString& argument)
{
    if (argument.contains(u'/') || argument.endsWith(QLatin1String(".json")))
        return argument;
    return QStringLiteral(PELLORA_CAPTURE_RUNS "/") + argument + QStringLiteral(".json");
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything starts a thread: the watchdog is forked.
    std::optional<ProcessGroupReaper> reaper;
    try {
        reaper.emplace();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pellora-ui-capture: %s\n", error.what());
        return 1;
    }
    QCoreApplication application(argc, argv);
    // Progress lines reach a reading parent as they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QStringList arguments = application.arguments().mid(1);

    QString app = QStringLiteral(PELLORA_COMPANION_APP);
    QString output = QStringLiteral(PELLORA_CAPTURE_OUTPUT);
    QString home;
    std::vector<CaptureLanguage> languages;
    QString palette = QStringLiteral("light");
    int width = 1280;
    int height = 900;
    double fontScale = 1;
    std::vector<std::pair<QString, CaptureRun>> runs;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        if (argument.startsWith(QLatin1String("--"))) {
            if (arguments.isEmpty())
                return usage();
            const QString value = arguments.takeFirst();
            if (argument == QLatin1String("--app")) {
                app = value;
            } else if (argument == QLatin1String("--output")) {
                output = value;
            } else if (argument == QLatin1String("--home")) {
                home = QFileInfo(value).absoluteFilePath();
            } else if (argument == QLatin1String("--palette")) {
                if (value != QLatin1String("light") && value != QLatin1String("dark"))
                    return usage();
                palette = value;
            } else if (argument == QLatin1String("--screen")) {
                static const QRegularExpression size(QStringLiteral("^([0-9]{3,4})x([0-9]{3,4})$"));
                const QRegularExpressionMatch match = size.match(value);
                if (!match.hasMatch())
                    return usage();
                width = match.captured(1).toInt();
                height = match.captured(2).toInt();
            } else if (argument == QLatin1String("--font-scale")) {
                bool number = false;
                fontScale = value.toDouble(&number);
                if (!number || fontScale < 0.5 || fontScale > 3)
                    return usage();
            } else if (argument == QLatin1String("--language")) {
                const auto language = captureLanguage(value.toStdString());
                if (!language)
                    return usage();
                languages.push_back(*language);
            } else {
                return usage();
            }
            continue;
        }
        const QString path = runPath(argument);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "pellora-ui-capture: %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
            return 64;
        }
        try {
            runs.emplace_back(QFileInfo(path).completeBaseName(), CaptureRun::fromJson(file.readAll()));
        } catch (const CaptureError& error) {
            std::fprintf(stderr, "pellora-ui-capture: %s: %s\n", qPrintable(path),
                         qPrintable(error.debugDescription()));
            return 64;
        }
    }
    if (runs.empty())
        return usage();
    if (languages.empty())
        languages.assign(captureLanguages.begin(), captureLanguages.end());
    if (const QString missing = CaptureDesktop::missingProgram(); !missing.isEmpty()) {
        std::fprintf(stderr, "pellora-ui-capture: %s is not installed (scripts/setup installs it)\n",
                     qPrintable(missing));
        return 69;
    }

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/pellora-ui-capture-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "pellora-ui-capture: no scratch directory: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    try {
        CaptureDesktop desktop(*reaper, {.scratch = scratch.path(), .width = width, .height = height});
        // libatspi finds the accessibility bus through this process's display and session bus.
        qputenv("DISPLAY", desktop.display().toLocal8Bit());
        qputenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().toLocal8Bit());
        qunsetenv("AT_SPI_BUS_ADDRESS");
        AccessibilityTree tree;
        std::printf("desktop %s, session bus %s, process group %d\n", qPrintable(desktop.display()),
                    qPrintable(desktop.busAddress()), int(reaper->groupId()));
        for (const auto& [name, run] : runs) {
            for (const CaptureLanguage& language : languages) {
                CaptureSession::Options options;
                options.app = app;
                QString folder = QString::fromLatin1(language.name);
                if (palette == QLatin1String("dark"))
                    folder += QStringLiteral("-dark");
                if (fontScale > 1)
                    folder += QStringLiteral("-large");
                options.output = output + u'/' + folder;
                options.palette = palette;
                options.fontScale = fontScale;
                options.home = home.isEmpty()
                    ? scratch.path() + QStringLiteral("/home-%1-%2").arg(name, QString::fromLatin1(language.name))
                    : home;
                options.logName = name;
                CaptureSession(desktop, tree, language, options).run(run);
            }
        }
    } catch (const Error& error) {
        std::fprintf(stderr, "pellora-ui-capture: %s\n", qPrintable(error.debugDescription()));
        return 1;
    }
    return 0;
}
