#pragma once

#include "PelloraMac/UI/CompanionDownloadEstimate.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pellora {

class CompanionControllerObserver;
class CompanionMacController;
class CompanionPairingDisplay;
class CompanionRedraw;
class CompanionSymbolMark;

// The first-run checklist of the menu: the cloud connection, a summary model and pairing with the
// phone, each ticked when done and showing the controls that get it done, then the controller's
// one-shot notice and a privacy note. Keeps one flag of its own: a cloud check started here runs.
// With no usable model, the model step offers the catalog's default model by name and size; once
// confirmed it shows the download's progress and the model is chosen when it is ready.
class CompanionSetupPanel final : public QWidget {
    Q_OBJECT

public:
    // Builds the model choice shown in the model step (the settings window's picker).
    using ModelPicker = std::function<QWidget*(QWidget* parent)>;
    struct Actions {
        std::function<void()> openSettings;  // the settings window, brought to the front
        ModelPicker modelPicker;             // none: the step offers only the way to the settings
    };

    CompanionSetupPanel(std::shared_ptr<CompanionMacController> controller, Actions actions,
                        const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionSetupPanel() override;

    bool isCheckingAccount() const { return checkingAccount_; }

public slots:
    void scheduleRedraw();

private:
    struct Step {
        QWidget* row = nullptr;
        CompanionSymbolMark* mark = nullptr;
    };

    Step addStep(int number, const char* titlePart, QWidget* detail);
    QWidget* cloudDetail();
    QWidget* modelDetail();
    QWidget* offerDetail(QWidget* parent);
    void confirmOffer();
    void redrawOffer();
    void redraw();
    void checkCloud();
    void setCheckingAccount(bool checking);

    std::shared_ptr<CompanionMacController> controller_;
    Actions actions_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    CompanionControllerObserver* observer_;

    bool checkingAccount_ = false;

    std::array<Step, 3> steps_;
    QLabel* cloudMessage_ = nullptr;
    QPushButton* accountSettings_ = nullptr;
    QPushButton* checkCloud_ = nullptr;
    CompanionPairingDisplay* pairing_ = nullptr;
    QLabel* notice_ = nullptr;

    QWidget* offer_ = nullptr;
    QPushButton* offerButton_ = nullptr;
    QProgressBar* offerProgress_ = nullptr;
    QLabel* offerStatus_ = nullptr;
    QLabel* offerFailure_ = nullptr;
    bool confirmsOffer_ = false;
    CompanionDownloadEstimate offerEstimate_;
};

}  // namespace pellora
