#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QMetaObject>
#include <QWidget>
#include <memory>
#include <vector>

namespace pellora {

class CompanionMacController;
class CompanionModelManagementRow;

// One row per catalog model, in catalog order, redrawn when an installer or the controller's
// model state changes. The built-in fallback catalog stands for no real model files, so it gets
// no row: nothing could be downloaded from it.
class CompanionModelManagement final : public QWidget {
    Q_OBJECT

public:
    CompanionModelManagement(std::shared_ptr<CompanionMacController> controller,
                             const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionModelManagement() override;

    const std::vector<CompanionModelManagementRow*>& rows() const { return rows_; }

public slots:
    void scheduleRedraw();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void observeInstallers();

    std::shared_ptr<CompanionMacController> controller_;
    std::vector<CompanionModelManagementRow*> rows_;
    std::vector<QMetaObject::Connection> installerConnections_;
};

}  // namespace pellora
