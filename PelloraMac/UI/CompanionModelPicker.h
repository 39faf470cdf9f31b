#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QMetaObject>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace pellora {

class CompanionMacController;
class CompanionRedraw;

// Which summary model this computer uses: the system model or an installed downloaded model, and
// below it, while the system model is chosen, its hint, its availability and a check again. Keeps
// nothing: every redraw reads the controller. Filling the list never selects a model (signals are
// blocked meanwhile); only the user's pick asks the controller, and the list then shows the stored
// choice at once, so a refused pick snaps back.
class CompanionModelPicker final : public QWidget {
    Q_OBJECT

public:
    CompanionModelPicker(std::shared_ptr<CompanionMacController> controller,
                         const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionModelPicker() override;

    // The tag the list shows for the stored choice: it, when it is the system model's id, an id the
    // catalog does not hold, or an installed model's; else none (the placeholder is shown).
    static std::optional<QString> shownSelection(const CompanionMacController& controller);

public slots:
    void scheduleRedraw();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void observeInstallers();
    void picked(int index);
    void refreshSystemModel();

    std::shared_ptr<CompanionMacController> controller_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    std::vector<QMetaObject::Connection> installerConnections_;

    QComboBox* picker_;
    QWidget* systemBlock_;
    QLabel* status_;
    QPushButton* refresh_;
};

}  // namespace pellora
