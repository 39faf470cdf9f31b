#pragma once

#include "PelloraMac/UI/CompanionSettingsPage.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QPointer>
#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;

namespace pellora {

class CompanionMacController;
class CompanionPairingDisplay;
class CompanionRedraw;

// The cloud connection with its message, a refresh and, for an account or quota problem, the
// account settings; then on the primary the paired phones and a code to add one, or on a preview
// or test session this computer's pairing: paired (with a confirmed disconnect), a disconnect on
// its way, or a code to pair with.
class CompanionConnectionSettingsPage final : public CompanionSettingsPage {
    Q_OBJECT

public:
    enum class Pairing { primary, paired, disconnectPending, unpaired };

    CompanionConnectionSettingsPage(std::shared_ptr<CompanionMacController> controller,
                                    const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionConnectionSettingsPage() override;

    // What the pairing part shows for the controller's state now.
    static Pairing pairingOf(const CompanionMacController& controller);
    bool confirmsDisconnect() const { return confirmsDisconnect_; }

public slots:
    void scheduleRedraw();

private:
    void redraw();
    void showPairing(Pairing pairing);
    CompanionPairingDisplay* makePairingDisplay(QWidget* parent);
    void confirmDisconnect();

    std::shared_ptr<CompanionMacController> controller_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    bool confirmsDisconnect_ = false;
    std::optional<Pairing> shownPairing_;

    QLabel* message_;
    QPushButton* accountSettings_;
    QGroupBox* pairingSection_ = nullptr;
    QGroupBox* addDeviceSection_ = nullptr;
    QWidget* pairingContent_ = nullptr;
    QWidget* addDeviceContent_ = nullptr;
    QPointer<QPushButton> disconnect_;
};

}  // namespace pellora
