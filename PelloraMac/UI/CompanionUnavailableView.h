#pragma once

#include <QWidget>

namespace pellora {

// Shown instead of the dashboard when there is no companion controller: the cloud connection is
// unavailable; a hint to sign in; a quit button (the quit shortcut works too).
class CompanionUnavailableView final : public QWidget {
    Q_OBJECT

public:
    explicit CompanionUnavailableView(QWidget* parent = nullptr);

signals:
    void quitRequested();
};

}  // namespace pellora
