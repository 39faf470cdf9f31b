#pragma once

#include "PelloraMac/UI/CompanionSettingsPage.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <memory>

class QPushButton;

namespace pellora {

class CompanionMacController;
class CompanionUpdater;

// Start at login, the export of the library, and, only with an updater, the update controls.
class CompanionGeneralSettingsPage final : public CompanionSettingsPage {
    Q_OBJECT

public:
    CompanionGeneralSettingsPage(std::shared_ptr<CompanionMacController> controller, CompanionUpdater* updater,
                                 const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionGeneralSettingsPage() override;

private:
    void redraw();
    void exportLibrary();

    std::shared_ptr<CompanionMacController> controller_;
    QPushButton* export_;
};

}  // namespace pellora
