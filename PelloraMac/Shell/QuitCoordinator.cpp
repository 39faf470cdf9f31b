/*
 * Funnels termination signals, shortcuts and direct calls into requestQuit(), which asks the
 * delegate in a detached coroutine and hands the answer to finish(). There it becomes one of the
 * two exits or a refusal. answering_ is set when a request is taken up and only a refusal clears
 * it, so requests made after an exit has begun do nothing.
 */
#include "PelloraMac/Shell/QuitCoordinator.h"

#include "PelloraMac/Shell/CompanionQuitDelegate.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StartDetached.h"
#include "platform/system/TerminationSignals.h"

#include <QKeySequence>
#include <QShortcut>
#include <QSocketNotifier>
#include <QWidget>

PELLORA_LOGGING_CATEGORY(lcQuit, "Quit")

namespace pellora {

QuitCoordinator::QuitCoordinator(Exits exits, QObject* parent) : QObject(parent), exits_(std::move(exits)) {}

QuitCoordinator::~QuitCoordinator() = default;

void QuitCoordinator::watchSignals(int readDescriptor)
{
    // A negative descriptor is ignored, and so is a second call: the first pipe stays the watched
    // one.
    if (readDescriptor < 0 || signals_)
        return;
    signalDescriptor_ = readDescriptor;
    signals_ = new QSocketNotifier(readDescriptor, QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, [this] {
        // Draining empties the pipe so that the notifier does not fire again for the same bytes;
        // several signals read together make one request, and none makes no request.
        if (!TerminationSignals::drain(signalDescriptor_).empty())
            requestQuit();
    });
}

void QuitCoordinator::installShortcut(QWidget* window)
{
    // The platform's quit keys; Ctrl+Q always, as desktops without a theme (or none) bind nothing.
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    const QKeySequence controlQ(Qt::ControlModifier | Qt::Key_Q);
    if (!keys.contains(controlQ))
        keys.append(controlQ);
    auto* shortcut = new QShortcut(window);
    shortcut->setKeys(keys);
    // Fires only while this window is the active one, so each window needs its own
    // installShortcut() call.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QuitCoordinator::requestQuit);
}

void QuitCoordinator::requestQuit()
{
    requireMainThread("QuitCoordinator::requestQuit");
    if (answering_)
        return;
    answering_ = true;
    qCInfo(lcQuit) << "shutting down: the running work is saved first";
    // Without a delegate the orderly exit runs synchronously, inside this call.
    if (!delegate_) {
        finish(CompanionShutdownResult::drained);
        return;
    }
    startDetached(this, "quit request", [this](std::stop_token stop) -> QCoro::Task<void> {
        // Starts as blocked so that a delegate that throws counts as a refusal, and the app is not
        // ended with its state possibly unsaved.
        CompanionShutdownResult result = CompanionShutdownResult::blocked;
        try {
            auto answer = delegate_->applicationShouldTerminate();
            result = co_await std::move(answer);
        } catch (const std::exception& failure) {
            qCWarning(lcQuit) << "The quit request failed:" << failure.what();
        }
        // A stopped request neither exits nor reports a refusal.
        if (!stop.stop_requested())
            finish(result);
    });
}

void QuitCoordinator::finish(CompanionShutdownResult result)
{
    switch (result) {
    case CompanionShutdownResult::drained:
        qCInfo(lcQuit) << "shut down: the state is saved";
        exits_.orderly();
        return;
    case CompanionShutdownResult::durableRestart:
        qCInfo(lcQuit) << "shut down while work was still running; the saved state is consistent";
        exits_.immediate();
        return;
    case CompanionShutdownResult::blocked:
        // Cleared before the signal, so a slot connected to quitRefused() can request a quit again
        // at once.
        answering_ = false;
        qCInfo(lcQuit) << "Quit refused: the companion could not save its state";
        emit quitRefused();
        return;
    }
}

}  // namespace pellora
