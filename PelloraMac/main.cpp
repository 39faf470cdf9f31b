#include "PelloraMac/PelloraMacApp.h"
#include "PelloraMac/Shell/AppEnvironment.h"
#include "PelloraMac/Shell/AppLaunchMode.h"
#include "PelloraMac/UI/CompanionTestingPalette.h"
#include "inference/systemmodel/CpuLanguageModelBackend.h"
#include "inference/systemmodel/SystemModelFolderSetting.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/languagemodel/SystemLanguageModel.h"
#include "platform/system/InstanceGuard.h"
#include "platform/system/TerminationSignals.h"
#include "platform/web/WebDocumentScheme.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace pellora;

int main(int argc, char** argv)
{
    // Qt removes the options it knows from argv; the launch switches are read from a copy.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const int signalPipe = TerminationSignals::install();

    // Without a display the companion runs headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The web view's sandbox refuses to start as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fputs("pellora-companion: running as root; the web view's sandbox is off\n", stderr);
    }
    WebDocumentScheme::registerScheme();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellora"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppEnvironment environment = AppEnvironment::fromProcess(arguments);
    // The capture tool's light and dark desktops; nothing unless it names a palette file.
    CompanionTestingPalette::follow(environment.environment, &application);

    // Two companions would share one Mac id and overwrite each other's stores. Test runs keep
    // nothing on disk, so any number of them may run.
    std::unique_ptr<InstanceGuard> guard;
    if (!AppLaunchMode::isTestRun(false, environment.arguments, environment.environment)) {
        try {
            guard = InstanceGuard::acquire(environment.paths.applicationSupport());
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "Failed to bootstrap persistence: %s\n", failure.what());
            return 1;
        }
        if (!guard) {
            InstanceGuard::activateRunningInstance(environment.paths.applicationSupport(), std::chrono::seconds(2));
            std::fputs("pellora-companion: already running\n", stderr);
            return 0;
        }
    }

    {
        auto creating = CpuLanguageModelBackend::create(
            SystemModelFolderSetting::source(TypedDefaults::standard(environment.paths), environment.paths),
            *environment.monotonicClock);
        SystemLanguageModel::installDefaultBackend(blockingWait(std::move(creating)));
    }

    std::unique_ptr<PelloraMacApp> app;
    QuitCoordinator::Exits exits{[&app] {
                                     if (app)
                                         app->closeWindows();
                                     QCoreApplication::exit(0);
                                 },
                                 [] {
                                     std::fflush(stdout);
                                     std::fflush(stderr);
                                     ::_exit(0);
                                 }};
    try {
        app = std::make_unique<PelloraMacApp>(std::move(environment), exits);
    } catch (...) {
        std::fprintf(stderr, "Failed to bootstrap persistence: %s\n",
                     qPrintable(errorDescription(std::current_exception())));
        return 1;
    }
    app->quitCoordinator().watchSignals(signalPipe);
    if (guard)
        QObject::connect(guard.get(), &InstanceGuard::activationRequested, app.get(), &PelloraMacApp::activate);
    app->showScenes();

    const int status = QApplication::exec();
    // The controller, then the composition root, then the system model go before the application
    // object: a loaded model's release timer is cancelled through the event loop, which must still
    // be there (left to the static destructors, it was not, and the quit crashed).
    app.reset();
    SystemLanguageModel::installDefaultBackend(nullptr);
    return status;
}
