#pragma once

#include "PelloraMac/Shell/CompanionShutdownResult.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace pellora {

class CompanionQuitDelegate;

// The one way the app quits. Every request (a termination signal, the quit shortcut of any window,
// a quit button or menu entry) comes here; the delegate is asked once per request (none: the app
// may quit) and its answer decides: `drained` ends the app in order, `durableRestart` ends the
// process at once (its state is durable, and work still running must not see its objects go),
// `blocked` keeps it running. Requests made while one is being answered join it. Main thread only.
class QuitCoordinator final : public QObject {
    Q_OBJECT

public:
    struct Exits {
        // Close the windows, then leave the event loop; the caller tears down after exec().
        std::function<void()> orderly;
        // End the process now.
        std::function<void()> immediate;
    };

    explicit QuitCoordinator(Exits exits, QObject* parent = nullptr);
    ~QuitCoordinator() override;

    // The delegate must outlive the coordinator or be replaced before it goes; null: none.
    void setDelegate(CompanionQuitDelegate* delegate) { delegate_ = delegate; }
    // Quits when a termination signal arrives on the pipe's read end.
    void watchSignals(int readDescriptor);
    // Gives `window` the platform's quit shortcut.
    void installShortcut(QWidget* window);

    bool isAnswering() const { return answering_; }

public slots:
    void requestQuit();

signals:
    // The delegate refused; the app keeps running.
    void quitRefused();

private:
    void finish(CompanionShutdownResult result);

    Exits exits_;
    CompanionQuitDelegate* delegate_ = nullptr;
    QSocketNotifier* signals_ = nullptr;
    int signalDescriptor_ = -1;
    bool answering_ = false;
};

}  // namespace pellora
