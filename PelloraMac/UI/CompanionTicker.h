#pragma once

#include <QObject>
#include <QTimer>

namespace pellora {

// The one-second beat of the live parts of the menu (the running row's elapsed time, the pairing
// countdown). Views read the time from their clock at each tick; tests fire the beat themselves.
class CompanionTicker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    void fire() { emit ticked(); }

signals:
    void ticked();
};

// Beats once a second for as long as it lives.
class CompanionSecondTicker final : public CompanionTicker {
    Q_OBJECT

public:
    explicit CompanionSecondTicker(QObject* parent = nullptr) : CompanionTicker(parent)
    {
        timer_.setInterval(1000);
        connect(&timer_, &QTimer::timeout, this, &CompanionTicker::fire);
        timer_.start();
    }

private:
    QTimer timer_;
};

}  // namespace pellora
