/*
 * Drives one launch of the app through a list of steps and saves what the screen and the
 * accessibility tree show. run() prepares the home, log, palette file and tray host before the
 * launch, then carries out the steps in order and ends with quitApp(). Steps that look for
 * controls go through awaitMatch() and application(), which poll the accessibility bus with
 * waitUntil(). A wait that stops because the process in app_ ended is followed by
 * requireRunning(), which turns the early exit into an error. The session's own errors go through
 * fail(), which throws with the end of the log attached.
 */
#include "tools/ui-capture/CaptureSession.h"

#include "PelloraMac/Shell/AppLocalization.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/LocaleProvider.h"
#include "tools/ui-capture/AccessibilityTree.h"
#include "tools/ui-capture/AppHome.h"
#include "tools/ui-capture/CaptureDesktop.h"
#include "tools/ui-capture/CaptureError.h"
#include "tools/ui-capture/Deadline.h"
#include "tools/ui-capture/RootWindowGrab.h"
#include "tools/ui-capture/ShownWindows.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>
#include <cstdio>

namespace pellora::capture {

namespace {

// Reads at most the last `bytes` bytes: a log of 10000 bytes is read from offset 6000. The cut may
// fall inside a UTF-8 character, which then decodes to a replacement character. A file that cannot
// be opened gives an empty string, so fail() still delivers its message when there is no log.
QString tail(const QString& path, qint64 bytes = 4000)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    if (file.size() > bytes)
        file.seek(file.size() - bytes);
    return QString::fromUtf8(file.readAll());
}

QString describe(const ControlMatch& match, const QString& name)
{
    // Both values go into one arg() call, so a "%1" inside a control's name is kept as text and
    // not taken for a placeholder.
    return QStringLiteral("%1 \"%2\"").arg(match.role.isEmpty() ? QStringLiteral("object") : match.role, name);
}

}  // namespace

// The desktop and the tree are held by reference, so both must outlive the session.
CaptureSession::CaptureSession(CaptureDesktop& desktop, AccessibilityTree& tree, CaptureLanguage language,
                               Options options)
    : desktop_(desktop), tree_(tree), language_(language), options_(std::move(options))
{}

CaptureSession::~CaptureSession()
{
    // A run that threw never reached quitApp() and may leave the app running. It is killed
    // outright here, and the wait for it is bounded.
    if (app_ && app_->state() != QProcess::NotRunning) {
        app_->kill();
        app_->waitForFinished(2000);
    }
}

QProcessEnvironment CaptureSession::appEnvironment() const
{
    QProcessEnvironment environment = AppHome::environment(desktop_.environment(), options_.home);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so an inherited one could override the
    // session's language. keys() returns a separate list, which makes removing entries inside the
    // loop harmless.
    for (const QString& name : environment.keys())
        if (name.startsWith(QLatin1String("LC_")))
            environment.remove(name);
    environment.insert(QStringLiteral("LANG"), QString::fromLatin1(language_.lang));
    environment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language_.language));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Without it Qt joins the accessibility bus only when a screen reader asks for it.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // The app follows this file's "light" or "dark" as a desktop's colour scheme.
    environment.insert(QStringLiteral("PELLORA_UI_PALETTE_FILE"), paletteFile());
    // 96 DPI is the base, so a scale of 1.25 gives 120. At exactly 1 nothing is inserted.
    if (options_.fontScale != 1)
        environment.insert(QStringLiteral("QT_FONT_DPI"), QString::number(qRound(96 * options_.fontScale)));
    return environment;
}

QString CaptureSession::paletteFile() const
{
    return options_.home + QStringLiteral("/ui-palette");
}

void CaptureSession::setPalette(const QString& palette)
{
    QFile file(paletteFile());
    // Truncating matters when "dark" replaces the longer "light". A short write counts as a
    // failure too: write() returns bytes, 5 for the 5 characters of "light".
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(palette.toUtf8()) != palette.size())
        fail(QStringLiteral("the palette file %1 could not be written").arg(paletteFile()));
}

QString CaptureSession::expectedName(const ControlMatch& match) const
{
    // Without a key the literal name is used and the suffix is ignored. With one, a localized text
    // "Open" and a suffix "…" give "Open…".
    if (match.key.isEmpty())
        return match.name;
    // The app resolves its texts through the process's locale, read from this environment.
    setProcessLocaleProvider(std::make_shared<EnvironmentLocaleProvider>(appEnvironment()));
    const QString text = AppLocalization::localized(match.key.toUtf8().constData());
    // The provider is process-wide state, so it is set only around the lookup.
    setProcessLocaleProvider(nullptr);
    return text + match.suffix;
}

void CaptureSession::fail(const QString& message) const
{
    const QString log = options_.output + u'/' + options_.logName + QStringLiteral(".log");
    throw CaptureError(QStringLiteral("[%1] %2\n--- end of %3 ---\n%4")
                           .arg(QString::fromLatin1(language_.name), message, log, tail(log)));
}

// Reads app_ without a null check, so it may be called only after run() has launched the app.
void CaptureSession::requireRunning(const QString& step) const
{
    if (app_->state() == QProcess::NotRunning)
        fail(QStringLiteral("the app ended (exit code %1) while %2").arg(app_->exitCode()).arg(step));
}

AccessibleNode CaptureSession::application()
{
    const pid_t pid = pid_t(app_->processId());
    // Only the first call after a launch waits, for up to appStartLimit. Later calls go straight
    // to the lookup below, where a missing application means that it left the bus.
    if (!onAccessibilityBus_) {
        if (!waitUntil([&] { return app_->state() == QProcess::NotRunning || tree_.application(pid).has_value(); },
                       options_.appStartLimit))
            fail(QStringLiteral("the app did not join the accessibility bus within %1 ms")
                     .arg(options_.appStartLimit.count()));
        requireRunning(QStringLiteral("joining the accessibility bus"));
        onAccessibilityBus_ = true;
    }
    std::optional<AccessibleNode> found = tree_.application(pid);
    if (!found)
        fail(QStringLiteral("the app left the accessibility bus"));
    return *found;
}

void CaptureSession::run(const CaptureRun& run)
{
    AppHome::create(options_.home);
    QDir().mkpath(options_.output);
    const QString log = options_.output + u'/' + options_.logName + QStringLiteral(".log");
    // Otherwise a failure in this run could quote output left by an earlier one.
    QFile::remove(log);

    setPalette(options_.palette);
    // Back for the next run whatever happens to this one.
    struct TrayHostBack {
        // Stays null until the watcher has been withdrawn, so a run that keeps its tray host
        // publishes nothing on the way out.
        StatusNotifierWatcher* withdrawn = nullptr;
        ~TrayHostBack()
        {
            if (withdrawn)
                withdrawn->publish();
        }
    } trayHostBack;
    if (!run.trayHost) {
        // Withdrawn ahead of the launch, so the app finds no tray host from its first moment.
        desktop_.watcher().withdraw();
        trayHostBack.withdrawn = &desktop_.watcher();
    }
    // The flag describes the process about to start. Left true from an earlier run, it would make
    // application() skip its wait and fail while the new app is still starting.
    onAccessibilityBus_ = false;
    // Taken ahead of start(), so the time openWindow() reports includes creating the process.
    launchedAt_ = std::chrono::steady_clock::now();
    app_ = desktop_.start(options_.app, run.arguments, appEnvironment(), log);

    for (const CaptureStep& step : run.steps) {
        switch (step.kind) {
        case CaptureStep::Kind::openPopup: openPopup(); break;
        case CaptureStep::Kind::openWindow: openWindow(); break;
        case CaptureStep::Kind::press: {
            const QString name = expectedName(step.match);
            // A press needs an enabled control, while the waitFor step also accepts a disabled
            // one.
            const AccessibleNode control = awaitMatch(step.match, QStringLiteral("pressing"), true);
            if (!tree_.press(control))
                fail(QStringLiteral("%1 could not be pressed").arg(describe(step.match, name)));
            std::printf("[%s] pressed %s\n", language_.name.data(), qPrintable(describe(step.match, name)));
            break;
        }
        case CaptureStep::Kind::waitFor: awaitMatch(step.match, QStringLiteral("waiting"), false); break;
        case CaptureStep::Kind::capture: capture(step.name); break;
        case CaptureStep::Kind::palette:
            setPalette(step.name);
            // The app reads the file five times a second; the capture after waits for a still screen.
            QThread::msleep(500);
            std::printf("[%s] palette %s\n", language_.name.data(), qPrintable(step.name));
            break;
        }
    }
    quitApp();
}

AccessibleNode CaptureSession::awaitMatch(const ControlMatch& match, const QString& step, bool enabled)
{
    const QString name = expectedName(match);
    application();  // on the accessibility bus first, within the app's start limit
    std::optional<AccessibleNode> found;
    waitUntil(
        [&] {
            // Ends the wait at once when the app is gone, instead of using up stepLimit;
            // requireRunning() below then reports the exit.
            if (app_->state() == QProcess::NotRunning)
                return true;
            // The tree is read afresh on each poll. An empty role matches any role, but the name
            // must be equal in full, and the first match in the order of the list wins.
            for (const AccessibleNode& node : tree_.showingNodes(application()))
                if ((match.role.isEmpty() || node.role == match.role) && node.name == name
                    && (node.enabled || !enabled)) {
                    found = node;
                    return true;
                }
            return false;
        },
        options_.stepLimit, std::chrono::milliseconds(100));
    requireRunning(step + u' ' + describe(match, name));
    if (!found)
        fail(QStringLiteral("no showing%1 %2 within %3 ms")
                 .arg(enabled ? QStringLiteral(", enabled") : QString(), describe(match, name))
                 .arg(options_.stepLimit.count()));
    return *found;
}

void CaptureSession::openPopup()
{
    const pid_t pid = pid_t(app_->processId());
    std::optional<StatusNotifierWatcher::Item> item;
    if (!waitUntil(
            [&] {
                item = desktop_.watcher().itemOf(pid);
                return item.has_value() || app_->state() == QProcess::NotRunning;
            },
            options_.appStartLimit))
        fail(QStringLiteral("the app registered no tray item within %1 ms").arg(options_.appStartLimit.count()));
    // The wait ended on an item or on an ended process. This throws for the latter, so `item`
    // holds a value when it is dereferenced below.
    requireRunning(QStringLiteral("waiting for its tray item"));
    // Near the top-right corner, where a panel's tray sits.
    if (!desktop_.watcher().activate(*item, desktop_.width() - 16, 8, int(options_.stepLimit.count())))
        fail(QStringLiteral("the tray item %1 did not answer Activate").arg(item->service));
    application();
    const auto windowShows = [&] {
        if (app_->state() == QProcess::NotRunning)
            return true;
        for (const AccessibleNode& node : tree_.showingNodes(application()))
            if (node.depth == 1)
                return true;
        return false;
    };
    if (!waitUntil(windowShows, options_.stepLimit, std::chrono::milliseconds(100)))
        fail(QStringLiteral("no window showed within %1 ms of activating the tray item")
                 .arg(options_.stepLimit.count()));
    requireRunning(QStringLiteral("opening the popup"));
    std::printf("[%s] opened the popup\n", language_.name.data());
}

void CaptureSession::openWindow()
{
    const ShownWindows windows(desktop_.display());
    const pid_t pid = pid_t(app_->processId());
    std::vector<QRect> shown;
    // Looked at often: the time is what this step reports.
    waitUntil(
        [&] {
            shown = windows.of(pid);
            return !shown.empty() || app_->state() == QProcess::NotRunning;
        },
        options_.appStartLimit, std::chrono::milliseconds(5));
    // Measured before the checks and the printing, so that they add nothing to the reported time.
    const auto after
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launchedAt_);
    requireRunning(QStringLiteral("waiting for its window"));
    if (shown.empty())
        fail(QStringLiteral("the app showed no window within %1 ms of its launch").arg(options_.appStartLimit.count()));
    std::printf("[%s] window on screen %lld ms after launch (%dx%d)\n", language_.name.data(),
                static_cast<long long>(after.count()), shown.front().width(), shown.front().height());
}

void CaptureSession::capture(const QString& name)
{
    // Painting lags the accessibility tree: wait until two grabs in a row agree. A screen that
    // never settles (a spinner) is taken as it last was.
    QImage previous;
    QImage current;
    const bool still = waitUntil(
        [&] {
            // The first pass has nothing to compare with, so at least two grabs are made: with
            // grabs A, B, B the third pass ends the wait. The null check keeps two failed grabs,
            // which compare equal, from passing as a still screen.
            previous = std::exchange(current, grabRootWindow(desktop_.display()));
            return !current.isNull() && current == previous;
        },
        options_.stillLimit, std::chrono::milliseconds(150));
    // The wait above does not look at the process, and a screen without the app can be perfectly
    // still, so an ended app has to be caught before anything is saved.
    requireRunning(QStringLiteral("capturing ") + name);
    if (current.isNull())
        fail(QStringLiteral("the screen could not be read"));
    const QString image = options_.output + u'/' + name + QStringLiteral(".png");
    if (!current.save(image, "PNG"))
        fail(QStringLiteral("%1 could not be written").arg(image));

    JsonValue objects = JsonValue::array();
    // Read after the screen wait, so the listed objects are those showing once the picture has
    // been taken.
    for (const AccessibleNode& node : tree_.showingNodes(application()))
        objects.push_back(JsonObjectBuilder()
                              .set("role", node.role)
                              .set("name", node.name)
                              .set("depth", node.depth)
                              .set("enabled", node.enabled)
                              .build());
    JsonValue description = JsonObjectBuilder().set("language", QString::fromLatin1(language_.name)).build();
    description["objects"] = std::move(objects);
    FileSystem::writeAtomically(options_.output + u'/' + name + QStringLiteral(".json"),
                                Json::write(description, {.pretty = true}));
    std::printf("[%s] captured %s%s\n", language_.name.data(), qPrintable(image),
                still ? "" : " (the screen did not settle)");
}

void CaptureSession::quitApp()
{
    // A run may end with the app quitting by itself (its quit button pressed).
    if (app_->state() != QProcess::NotRunning)
        app_->terminate();
    // The state is asked again because waitForFinished() also returns false for a process that has
    // already ended, which would be reported here as a timeout.
    if (app_->state() != QProcess::NotRunning && !app_->waitForFinished(int(options_.quitLimit.count()))) {
        app_->kill();
        app_->waitForFinished(2000);
        fail(QStringLiteral("the app did not quit within %1 ms of SIGTERM").arg(options_.quitLimit.count()));
    }
    // Applies to an app that quit by itself as well. The app has to handle SIGTERM and exit with
    // 0: a process ended by the signal itself counts as a crash exit in QProcess.
    if (app_->exitStatus() != QProcess::NormalExit || app_->exitCode() != 0)
        fail(QStringLiteral("the app ended with %1 %2")
                 .arg(app_->exitStatus() == QProcess::NormalExit ? QStringLiteral("exit code")
                                                                 : QStringLiteral("a crash, code"))
                 .arg(app_->exitCode()));
}

}  // namespace pellora::capture
