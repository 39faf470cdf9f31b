#pragma once

#include "PelloraMac/UI/CompanionConfirmation.h"
#include "PelloraMac/UI/CompanionDownloadEstimate.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"
#include "inference/summary/CompanionModelDescriptor.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace pellora {

class CompanionMacController;
class CompanionRedraw;

// One catalog model: name, size and memory, whether the catalog vouches for it, its installer's
// progress or failure, and the buttons its state allows. Download and delete go through a
// confirmation to the controller; pause goes straight to the installer. Showing a row makes the
// model's installer.
class CompanionModelManagementRow final : public QWidget {
    Q_OBJECT

public:
    CompanionModelManagementRow(std::shared_ptr<CompanionMacController> controller, CompanionModelDescriptor model,
                                const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionModelManagementRow() override;

    const CompanionModelDescriptor& model() const { return model_; }
    // The ready installer, or else the model's folder under the installation root.
    bool installed() const;
    // "1.5 GB · " and the recommended memory.
    QString sizeText() const;
    bool confirmsDownload() const { return confirmsDownload_; }
    bool deletesModel() const { return deletesModel_; }

public slots:
    void scheduleRedraw();

private:
    void redraw();
    void confirmDownload();
    void confirmDelete();
    // Opens one confirmation unless `flag` says it is open; "mac.companion.back" cancels.
    void confirm(bool CompanionModelManagementRow::*flag, const QString& name, const QString& titleKey,
                 const QString& message, CompanionConfirmation::Action confirmed);
    QString memoryText() const;

    std::shared_ptr<CompanionMacController> controller_;
    const CompanionModelDescriptor model_;
    const CompanionViewEnvironment& environment_;
    CompanionRedraw* redraw_;
    bool deletesModel_ = false;
    bool confirmsDownload_ = false;

    QLabel* installedLabel_;
    QPushButton* delete_;
    QLabel* size_;
    QLabel* failure_;
    QWidget* downloading_;
    QProgressBar* progress_;
    QLabel* percent_;
    QLabel* transfer_;  // bytes received and the time left
    CompanionDownloadEstimate estimate_;
    QPushButton* pause_;
    QWidget* verifying_;
    QLabel* pausedHint_;
    QPushButton* download_;
};

}  // namespace pellora
