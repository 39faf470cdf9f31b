#pragma once

#include "PelloraMac/Shell/CompanionQuitDelegate.h"

#include <QObject>
#include <functional>
#include <memory>

namespace pellora {

class AlertPresenter;

// Answers the application's quit requests. The first request with a controller registered is
// deferred while the controller shuts down; the reply then lets the app quit (drained, durable
// restart) or cancels the quit (blocked), and a blocked quit is shown to the user, since the
// halted companion would otherwise look frozen. A request while one is deferred is deferred too
// and starts nothing. Main thread only.
class CompanionMacAppDelegate final : public QObject, public CompanionQuitDelegate {
    Q_OBJECT

public:
    enum class TerminateReply { terminateCancel, terminateNow, terminateLater };
    // The deferred answer: true quits.
    using Reply = std::function<void(bool shouldTerminate)>;

    static constexpr const char* quitBlockedKey = "mac.companion.quitBlocked";
    static constexpr const char* quitBlockedHintKey = "mac.companion.quitBlockedHint";

    // `alerts` shows a blocked quit; none: nothing is shown.
    explicit CompanionMacAppDelegate(std::shared_ptr<AlertPresenter> alerts = nullptr, QObject* parent = nullptr);
    ~CompanionMacAppDelegate() override;

    // True from the first deferred request until its reply is sent.
    bool terminating() const { return terminating_; }

    // Closing the settings window never quits the menu-bar app.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // terminateNow without a controller; otherwise terminateLater, and `reply` gets the answer of
    // the shutdown this request starts (a request while one is deferred starts none and is never
    // answered: the first request's reply stands for both).
    TerminateReply applicationShouldTerminate(Reply reply);
    // The quit coordinator's form: `drained` without a controller, else the shutdown's result. A
    // request while one is deferred waits for the same attempt.
    QCoro::Task<CompanionShutdownResult> applicationShouldTerminate() override;

signals:
    void terminatingChanged();

private:
    void setTerminating(bool terminating);

    std::shared_ptr<AlertPresenter> alerts_;
    bool terminating_ = false;
    bool answering_ = false;  // a request owns the running answer
};

}  // namespace pellora
