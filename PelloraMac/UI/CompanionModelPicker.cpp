/*
 * Fills a combo box with the system model and the installed models and hands the user's pick to
 * the controller. Signals from the controller, its worker and its installers lead to
 * scheduleRedraw(), while showing the widget or picking a row redraws at once. redraw() rebuilds
 * the whole list from the controller's state and decides what the block below it shows. The set of
 * installers can change, so their connections are kept and remade when it does.
 */
#include "PelloraMac/UI/CompanionModelPicker.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionSessionRefresh.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

CompanionModelPicker::CompanionModelPicker(std::shared_ptr<CompanionMacController> controller,
                                           const CompanionViewEnvironment& environment, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), environment_(environment),
      redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    setObjectName(QStringLiteral("companion-model-picker-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* row = new QHBoxLayout;
    const QString title = environment_.text(QStringLiteral("mac.companion.modelPicker"));
    QLabel* label = CompanionWidgets::label(this, QStringLiteral("companion-model-picker-label"));
    label->setText(title);
    label->setWordWrap(false);
    picker_ = CompanionWidgets::comboBox(this, QStringLiteral("companion-model-picker"), title);
    label->setBuddy(picker_);
    row->addWidget(label);
    row->addWidget(picker_, 1);
    layout->addLayout(row);

    systemBlock_ = new QWidget(this);
    systemBlock_->setObjectName(QStringLiteral("companion-system-model"));
    auto* block = new QVBoxLayout(systemBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    QLabel* hint = CompanionWidgets::label(systemBlock_, QStringLiteral("companion-system-model-hint"), Font::caption,
                                           Tone::secondary);
    hint->setText(environment_.text(QStringLiteral("mac.companion.foundationModels.hint")));
    status_ = CompanionWidgets::label(systemBlock_, QStringLiteral("companion-system-model-status"), Font::caption,
                                      Tone::secondary);
    refresh_ = CompanionWidgets::button(systemBlock_, QStringLiteral("companion-system-model-refresh"),
                                        environment_.text(QStringLiteral("mac.companion.refresh")));
    block->addWidget(hint);
    block->addWidget(status_);
    block->addWidget(refresh_, 0, Qt::AlignLeft);
    layout->addWidget(systemBlock_);

    // activated comes from the user's choice and not from setCurrentIndex(), so a list filled by
    // redraw() does not arrive in picked().
    connect(picker_, &QComboBox::activated, this, &CompanionModelPicker::picked);
    connect(refresh_, &QPushButton::clicked, this, &CompanionModelPicker::refreshSystemModel);

    CompanionMacController* observed = controller_.get();
    for (const auto signal :
         {&CompanionMacController::selectedModelIDChanged, &CompanionMacController::preparingChanged,
          &CompanionMacController::modelOperationChanged, &CompanionMacController::isShuttingDownChanged})
        connect(observed, signal, this, &CompanionModelPicker::scheduleRedraw);
    // Needs its own handler: a new installer is not connected yet, and its status changes would
    // not reach the list until observeInstallers() has run.
    connect(observed, &CompanionMacController::installersChanged, this, [this] {
        observeInstallers();
        scheduleRedraw();
    });
    CompanionMacWorker* worker = &controller_->session().worker();
    for (const auto signal : {&CompanionMacWorker::modelReadyChanged, &CompanionMacWorker::modelChanged,
                              &CompanionMacWorker::systemModelAvailabilityChanged})
        connect(worker, signal, this, &CompanionModelPicker::scheduleRedraw);
    // Stands at the end because redraw() uses picker_, systemBlock_, status_ and refresh_ without
    // a null check, so all four must exist by now.
    observeInstallers();
    redraw();
}

CompanionModelPicker::~CompanionModelPicker() = default;

// Tests the kind first, so an id that counts as the system model comes back as it stands, without
// a search of the installed models. A catalog model that was chosen but is missing from
// installedModels() ends in nullopt.
std::optional<QString> CompanionModelPicker::shownSelection(const CompanionMacController& controller)
{
    const QString& selected = controller.selectedModelID();
    const CompanionSummaryModel current(selected, controller.catalog());
    if (current.kind() == CompanionSummaryModel::Kind::foundationModels)
        return selected;
    for (const CompanionModelDescriptor& model : controller.installedModels()) {
        if (model.id == selected)
            return selected;
    }
    return std::nullopt;
}

void CompanionModelPicker::scheduleRedraw()
{
    redraw_->schedule();
}

void CompanionModelPicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    redraw();  // a model folder may have appeared meanwhile; nothing signals that
}

// Old connections go before new ones are made. Otherwise an installer that stays while a second
// one joins would be connected twice and ask for two redraws at each status change.
void CompanionModelPicker::observeInstallers()
{
    for (const QMetaObject::Connection& connection : installerConnections_)
        disconnect(connection);
    installerConnections_.clear();
    for (const auto& [id, installer] : controller_->installers())
        installerConnections_.push_back(connect(installer.get(), &CompanionModelInstaller::statusChanged, this,
                                                &CompanionModelPicker::scheduleRedraw));
}

void CompanionModelPicker::redraw()
{
    const CompanionMacController& controller = *controller_;
    const std::optional<QString> shown = shownSelection(controller);
    {
        // clear() and addItem() can move the current index by themselves; the blocker keeps that
        // from going out as signals and ends with this block.
        const QSignalBlocker quiet(picker_);
        picker_->clear();
        picker_->addItem(environment_.text(QStringLiteral("mac.companion.foundationModels.name")),
                         QString::fromLatin1(CompanionSummaryModel::foundationModelsID));
        // The placeholder's invalid QVariant is how picked() tells it from a model. It must stay
        // the second item, because the index set below is a fixed 1. With two installed models the
        // rows are system 0, placeholder 1, models 2 and 3; without the placeholder the models are
        // 1 and 2.
        if (!shown)
            picker_->addItem(environment_.text(QStringLiteral("mac.companion.chooseModel")), QVariant());
        for (const CompanionModelDescriptor& model : controller.installedModels())
            picker_->addItem(model.displayName, model.id);
        // No row for an unknown stored id: nothing is shown as chosen.
        picker_->setCurrentIndex(shown ? picker_->findData(*shown) : 1);
    }
    picker_->setEnabled(!controller.isModelBusy());

    // Uses the same kind test as shownSelection(), so the block also appears for an id that counts
    // as the system model but has no row in the list.
    const bool systemModel = CompanionSummaryModel(controller.selectedModelID(), controller.catalog()).kind()
        == CompanionSummaryModel::Kind::foundationModels;
    systemBlock_->setVisible(systemModel);
    const bool preparing = controller.preparing();
    // While preparing, the status and the button both hide and the hint stays alone. Otherwise the
    // status shows, and the button joins it only if the model is not ready.
    status_->setVisible(!preparing);
    status_->setText(environment_.text(QStringLiteral("mac.companion.") + controller.systemModelStatusKey()));
    refresh_->setVisible(!preparing && !controller.isModelReady());
    refresh_->setEnabled(!controller.isModelBusy());
}

void CompanionModelPicker::picked(int index)
{
    const QVariant tag = picker_->itemData(index);
    // Picking the placeholder selects nothing; the redraw below then only restores the list.
    if (tag.isValid())
        controller_->selectModel(tag.toString());
    redraw();
}

// The worker checks availability before the session refresh starts. Nothing is redrawn here: a new
// result appears once one of the observed signals arrives.
void CompanionModelPicker::refreshSystemModel()
{
    controller_->session().worker().refreshSystemModelAvailability();
    CompanionSessionRefresh::start(controller_.get(), controller_->sharedSession());
}

}  // namespace pellora
