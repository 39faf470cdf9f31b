#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pellora {

class CompanionMacController;
class CompanionRedraw;

// Starts the app at login. On while the item is enabled or waits for approval; the hint and the
// button that leads to the approval show only while it waits (which the desktop's autostart entry
// never does). A change goes to the controller and the switch shows its re-read state at once, so
// a refused registration does not stay ticked.
class CompanionLoginToggle final : public QWidget {
    Q_OBJECT

public:
    CompanionLoginToggle(std::shared_ptr<CompanionMacController> controller,
                         const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionLoginToggle() override;

private:
    void redraw();

    std::shared_ptr<CompanionMacController> controller_;
    CompanionRedraw* redraw_;
    QCheckBox* toggle_;
    QLabel* approvalHint_;
    QPushButton* openSettings_;
};

}  // namespace pellora
