/*
 * Lists the catalog's models as rows and passes each change that could affect them on to all rows.
 * The rows are created once, in the constructor, while the installers can be replaced later, so
 * their connections are kept apart and renewed by observeInstallers(). The rows do their own
 * drawing; this widget only tells them when.
 */
#include "PelloraMac/UI/CompanionModelManagement.h"

#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionModelManagementRow.h"

#include <QVBoxLayout>

namespace pellora {

CompanionModelManagement::CompanionModelManagement(std::shared_ptr<CompanionMacController> controller,
                                                   const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller))
{
    setObjectName(QStringLiteral("companion-model-management"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!controller_->usesFallbackCatalog()) {
        for (const CompanionModelDescriptor& model : controller_->catalog().models()) {
            auto* row = new CompanionModelManagementRow(controller_, model, environment, this);
            rows_.push_back(row);
            layout->addWidget(row);
        }
    }

    // A plain pointer is enough for connecting: controller_ keeps the controller alive as long as
    // this widget.
    CompanionMacController* observed = controller_.get();
    for (const auto signal :
         {&CompanionMacController::selectedModelIDChanged, &CompanionMacController::preparingChanged,
          &CompanionMacController::modelOperationChanged, &CompanionMacController::isShuttingDownChanged})
        connect(observed, signal, this, &CompanionModelManagement::scheduleRedraw);
    // The new installers are connected before the rows are told to redraw, so that a status change
    // coming after that isn't missed.
    connect(observed, &CompanionMacController::installersChanged, this, [this] {
        observeInstallers();
        scheduleRedraw();
    });
    observeInstallers();
}

CompanionModelManagement::~CompanionModelManagement() = default;

void CompanionModelManagement::scheduleRedraw()
{
    for (CompanionModelManagementRow* row : rows_)
        row->scheduleRedraw();
}

void CompanionModelManagement::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    scheduleRedraw();  // a model folder may have appeared or gone meanwhile; nothing signals that
}

// Any installer's status can make the controller busy, which every row reads.
void CompanionModelManagement::observeInstallers()
{
    // Without this, an installer that stays in the set would be connected once more at each
    // change, and every signal of it would schedule the rows several times.
    for (const QMetaObject::Connection& connection : installerConnections_)
        disconnect(connection);
    installerConnections_.clear();
    for (const auto& [id, installer] : controller_->installers()) {
        for (const auto signal : {&CompanionModelInstaller::statusChanged, &CompanionModelInstaller::progressChanged,
                                  &CompanionModelInstaller::failureChanged})
            installerConnections_.push_back(
                connect(installer.get(), signal, this, &CompanionModelManagement::scheduleRedraw));
    }
}

}  // namespace pellora
