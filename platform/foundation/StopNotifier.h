#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <stop_token>

namespace pellora {

// Turns a stop request into a Qt signal, for code that reacts to cancellation through signals and
// slots (aborting a network reply, closing a dialog). stopRequested() is emitted once, on a later
// turn of this object's thread's event loop, never inside request_stop(); a token that is already
// stopped emits on the next turn. Delete it with deleteLater() from inside its own signal.
class StopNotifier : public QObject {
    Q_OBJECT

public:
    explicit StopNotifier(std::stop_token token, QObject* parent = nullptr);
    ~StopNotifier() override;

    bool isStopRequested() const { return token_.stop_requested(); }

signals:
    void stopRequested();

private:
    std::stop_token token_;
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

}  // namespace pellora
