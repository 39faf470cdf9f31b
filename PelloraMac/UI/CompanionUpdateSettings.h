#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QPushButton;

namespace pellora {

class CompanionUpdater;

// Automatic update checks and a check now, through the updater's framework. Without an updater
// it shows nothing. The automatic-check setting is the framework's: read anew at each show, never
// kept here.
class CompanionUpdateSettings final : public QWidget {
    Q_OBJECT

public:
    CompanionUpdateSettings(CompanionUpdater* updater, const CompanionViewEnvironment& environment,
                            QWidget* parent = nullptr);
    ~CompanionUpdateSettings() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    QPointer<CompanionUpdater> updater_;
    QCheckBox* automatic_ = nullptr;
    QPushButton* check_ = nullptr;
};

}  // namespace pellora
