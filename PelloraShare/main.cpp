// pellora-share: the desktop counterpart of the phone's share extension. A link handed over by a
// browser or file manager ("Open with") is shown as a share card and, once the user saves it,
// left in the app group's inbox, where the companion on this machine imports it.
#include "PelloraShare/ShareSheetWindow.h"
#include "PelloraShare/ShareToolArguments.h"
#include "PelloraShare/ShareToolWiring.h"
#include "PelloraShareCore/ShareSupport/HttpSharePageMetadataFetcher.h"
#include "platform/foundation/SystemClock.h"

#include <QApplication>
#include <cstdio>

using namespace pellora;

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto parsed = ShareToolArguments::parse(arguments);
    if (const auto* message = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "pellora-share: %s\n%s\n", message->toLocal8Bit().constData(), ShareToolArguments::usage);
        return 2;
    }
    const ShareToolArguments& share = std::get<ShareToolArguments>(parsed);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pellora-share"));
    QApplication::setQuitOnLastWindowClosed(false);  // the window's finish action sets the exit code
    SystemClock clock;
    std::shared_ptr<InboxBookmarkDraftSaver> saver;
    try {
        saver = ShareToolWiring::inboxSaver(QProcessEnvironment::systemEnvironment(), clock);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pellora-share: the shared container cannot be opened (%s)\n", error.what());
        return 3;
    }
    // No sender, so the send time-out never runs; the companion imports the inbox entry itself.
    ShareFlowCoordinator coordinator(saver, std::nullopt, std::make_shared<HttpSharePageMetadataFetcher>(),
                                     std::chrono::seconds(10), clock);
    ShareSheetWindow window(coordinator, share.payload(), clock);
    QObject::connect(&window, &ShareSheetWindow::finished, &application, [](ShareExtensionFinishAction action) {
        QApplication::exit(action == ShareExtensionFinishAction::complete ? 0 : 1);
    });
    window.show();
    window.start();
    return QApplication::exec();
}
