#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace pellora {

// Coalesces change signals into one redraw on a later event-loop turn: a burst of changes in one
// turn redraws once, and no redraw ever runs inside the signal that asked for it (which could
// delete the widget that emitted it).
class CompanionRedraw final : public QObject {
    Q_OBJECT

public:
    CompanionRedraw(QObject* parent, std::function<void()> redraw) : QObject(parent), redraw_(std::move(redraw))
    {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] { redraw_(); });
    }

    void schedule()
    {
        if (!timer_.isActive())
            timer_.start();
    }
    bool isScheduled() const { return timer_.isActive(); }

private:
    std::function<void()> redraw_;
    QTimer timer_;
};

}  // namespace pellora
