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
    if (readDescriptor < 0 || signals_)
        return;
    signalDescriptor_ = readDescriptor;
    signals_ = new QSocketNotifier(readDescriptor, QSocketNotifier::Read, this);
    connect(signals_, &QSocketNotifier::activated, this, [this] {
        if (!TerminationSignals::drain(signalDescriptor_).empty())
            requestQuit();
    });
}

void QuitCoordinator::installShortcut(QWidget* window)
{
    auto* shortcut = new QShortcut(QKeySequence::Quit, window);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QuitCoordinator::requestQuit);
}

void QuitCoordinator::requestQuit()
{
    requireMainThread("QuitCoordinator::requestQuit");
    if (answering_)
        return;
    answering_ = true;
    if (!delegate_) {
        finish(CompanionShutdownResult::drained);
        return;
    }
    startDetached(this, "quit request", [this](std::stop_token stop) -> QCoro::Task<void> {
        CompanionShutdownResult result = CompanionShutdownResult::blocked;
        try {
            auto answer = delegate_->applicationShouldTerminate();
            result = co_await std::move(answer);
        } catch (const std::exception& failure) {
            qCWarning(lcQuit) << "The quit request failed:" << failure.what();
        }
        if (!stop.stop_requested())
            finish(result);
    });
}

void QuitCoordinator::finish(CompanionShutdownResult result)
{
    switch (result) {
    case CompanionShutdownResult::drained: exits_.orderly(); return;
    case CompanionShutdownResult::durableRestart: exits_.immediate(); return;
    case CompanionShutdownResult::blocked:
        answering_ = false;
        qCInfo(lcQuit) << "Quit refused: the companion could not save its state";
        emit quitRefused();
        return;
    }
}

}  // namespace pellora
