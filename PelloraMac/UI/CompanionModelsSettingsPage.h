#pragma once

#include "PelloraMac/UI/CompanionSettingsPage.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace pellora {

class CompanionMacController;
class CompanionMacWorker;
class CompanionModelManagement;
class CompanionModelPicker;
class CompanionRedraw;

// The summary settings (automatic mode for a preview or test session, mains power only, the
// summary language), the model choice and the model list. Switches and the language list are set
// from the worker's and the controller's state with their signals blocked, and only a user's click
// or pick writes, so a redraw never stores a setting nobody touched. The system model's folder
// ("systemModelFolder") is chosen here with a folder picker, or set to none; either change makes
// the worker look at the system model again.
class CompanionModelsSettingsPage final : public CompanionSettingsPage {
    Q_OBJECT

public:
    CompanionModelsSettingsPage(std::shared_ptr<CompanionMacController> controller,
                                const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionModelsSettingsPage() override;

public slots:
    void scheduleRedraw();

    // The system model's folder as the setting names it now; empty for none.
    QString systemModelFolder() const;
    // Writes the setting (an absolute folder, or none when empty) and looks at the model again.
    void setSystemModelFolder(const QString& folder);

private:
    void redraw();
    void chooseSystemModelFolder();

    std::shared_ptr<CompanionMacController> controller_;
    CompanionMacWorker& worker_;
    CompanionRedraw* redraw_;

    QCheckBox* automatic_ = nullptr;
    QLabel* savedLocally_ = nullptr;
    QCheckBox* powerOnly_;
    QComboBox* language_;
    QLabel* folderPath_ = nullptr;
    QPushButton* noFolder_ = nullptr;
    QString noFolderText_;
    QString chooseTitle_;
};

}  // namespace pellora
