/*
 * Builds a settings page of three sections: summary options, the model choice with the system
 * model's folder, and model management. The controls write to the controller, the worker or the
 * stored folder setting and then call redraw(), which reads the values back, so the page shows
 * what was really kept. Changes made elsewhere arrive as signals and go through scheduleRedraw().
 * The picker and the management list are widgets of their own that share the controller and are
 * not redrawn from here.
 */
#include "PelloraMac/UI/CompanionModelsSettingsPage.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionModelManagement.h"
#include "PelloraMac/UI/CompanionModelPicker.h"
#include "PelloraMac/UI/CompanionRedraw.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "inference/summary/SummaryLanguage.h"
#include "inference/systemmodel/SystemModelFolderSetting.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/TypedDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

// worker_ is taken from the member controller_, since the parameter has been moved from by then;
// controller_ must therefore stay declared before worker_ in the class.
CompanionModelsSettingsPage::CompanionModelsSettingsPage(std::shared_ptr<CompanionMacController> controller,
                                                         const CompanionViewEnvironment& environment, QWidget* parent)
    : CompanionSettingsPage(QStringLiteral("mac-settings-models"), parent), controller_(std::move(controller)),
      worker_(controller_->session().worker()), redraw_(new CompanionRedraw(this, [this] { redraw(); }))
{
    CompanionSession& session = controller_->session();
    QGroupBox* settings = addSection(QStringLiteral("mac-settings-summary"),
                                     environment.text(QStringLiteral("mac.companion.settings")));
    QVBoxLayout* rows = rowsOf(settings);
    // On the primary the automatic switch is per phone, on the connection page.
    if (!session.isPrimary()) {
        // automatic_ and savedLocally_ are made only in this branch, so code outside the
        // constructor has to test automatic_ before it uses either of them.
        automatic_ = CompanionWidgets::checkBox(settings, QStringLiteral("mac-companion-automatic"),
                                                environment.text(QStringLiteral("mac.companion.automatic")));
        savedLocally_ = CompanionWidgets::label(settings, QStringLiteral("mac-companion-saved-locally"), Font::caption,
                                                Tone::secondary);
        savedLocally_->setText(environment.text(QStringLiteral("companion.savedLocally")));
        QLabel* hint = CompanionWidgets::label(settings, QStringLiteral("mac-companion-automatic-hint"), Font::caption,
                                               Tone::secondary);
        hint->setText(environment.text(QStringLiteral("mac.companion.automaticHint")));
        rows->addWidget(automatic_);
        rows->addWidget(savedLocally_);
        rows->addWidget(hint);
        // The box has already flipped when clicked arrives. redraw() sets it to the controller's
        // value, so a change that was not taken is undone on screen. setChecked() does not emit
        // clicked, so this does not loop.
        connect(automatic_, &QCheckBox::clicked, this, [this](bool checked) {
            controller_->setAutomatic(checked);
            redraw();
        });
    }
    powerOnly_ = CompanionWidgets::checkBox(settings, QStringLiteral("mac-companion-power-only"),
                                            environment.text(QStringLiteral("mac.companion.powerOnly")));
    rows->addWidget(powerOnly_);
    // Goes straight to the worker and, unlike the automatic switch, has no waiting state: redraw()
    // sets the tick but never disables this box.
    connect(powerOnly_, &QCheckBox::clicked, this, [this](bool checked) {
        worker_.setPowerOnly(checked);
        redraw();
    });

    const QString languageTitle = environment.text(QStringLiteral("mac.companion.language"));
    auto* languageRow = new QHBoxLayout;
    QLabel* languageLabel = CompanionWidgets::label(settings, QStringLiteral("companion-language-label"));
    languageLabel->setText(languageTitle);
    languageLabel->setWordWrap(false);
    language_ = CompanionWidgets::comboBox(settings, QStringLiteral("companion-language-picker"), languageTitle);
    languageLabel->setBuddy(language_);
    // The raw name serves twice: as the end of the text key and as the item's data. The handler
    // below and redraw() both find a language by that data, so the order of the table can change
    // freely.
    for (const RawName<SummaryLanguage>& entry : rawNameTable<SummaryLanguage>) {
        const QString raw = toRaw(entry.value);
        language_->addItem(environment.text(QStringLiteral("mac.companion.language.") + raw), raw);
    }
    languageRow->addWidget(languageLabel);
    languageRow->addWidget(language_, 1);
    rows->addLayout(languageRow);
    // The index leads to the raw name and from there to the enum value. If the name does not
    // convert, the worker keeps its language and redraw() puts the list back to it.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        if (const std::optional<SummaryLanguage> chosen
            = fromRaw<SummaryLanguage>(language_->itemData(index).toString()))
            worker_.setSummaryLanguage(*chosen);
        redraw();
    });
    QLabel* languageHint
        = CompanionWidgets::label(settings, QStringLiteral("companion-language-hint"), Font::caption, Tone::secondary);
    languageHint->setText(environment.text(QStringLiteral("mac.companion.languageHint")));
    rows->addWidget(languageHint);

    QGroupBox* model = addSection(QStringLiteral("mac-settings-model"),
                                  environment.text(QStringLiteral("mac.companion.modelTitle")));
    rowsOf(model)->addWidget(new CompanionModelPicker(controller_, environment, model));
    QLabel* switchHint
        = CompanionWidgets::label(model, QStringLiteral("companion-model-switch-hint"), Font::caption, Tone::secondary);
    switchHint->setText(environment.text(QStringLiteral("mac.companion.modelSwitchHint")));
    rowsOf(model)->addWidget(switchHint);

    QLabel* folderTitle = CompanionWidgets::label(model, QStringLiteral("companion-system-model-folder-title"));
    folderTitle->setText(environment.text(QStringLiteral("mac.companion.systemModelFolder")));
    folderPath_ = CompanionWidgets::label(model, QStringLiteral("companion-system-model-folder"), Font::caption,
                                          Tone::secondary);
    folderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* folderButtons = new QHBoxLayout;
    // 0x2026 is the ellipsis character, the usual sign that a button opens a dialog. The dialog's
    // title uses the same text without it.
    QPushButton* choose = CompanionWidgets::button(
        model, QStringLiteral("companion-choose-system-model-folder"),
        environment.text(QStringLiteral("mac.companion.chooseModelFolder")) + QChar(0x2026), Font::caption);
    noFolder_
        = CompanionWidgets::button(model, QStringLiteral("companion-no-system-model-folder"),
                                   environment.text(QStringLiteral("mac.companion.useNoModelFolder")), Font::caption);
    folderButtons->addWidget(choose);
    folderButtons->addWidget(noFolder_);
    folderButtons->addStretch(1);
    rowsOf(model)->addWidget(folderTitle);
    rowsOf(model)->addWidget(folderPath_);
    rowsOf(model)->addLayout(folderButtons);
    // Both texts are looked up once here and used later, the first by redraw() and the second by
    // chooseSystemModelFolder().
    noFolderText_ = environment.text(QStringLiteral("mac.companion.noModelFolder"));
    chooseTitle_ = environment.text(QStringLiteral("mac.companion.chooseModelFolder"));
    connect(choose, &QPushButton::clicked, this, &CompanionModelsSettingsPage::chooseSystemModelFolder);
    // An empty folder stands for no folder, and redraw() reads it that way too.
    connect(noFolder_, &QPushButton::clicked, this, [this] { setSystemModelFolder(QString()); });

    QGroupBox* manage = addSection(QStringLiteral("mac-settings-manage-models"),
                                   environment.text(QStringLiteral("mac.companion.manageModels")));
    QLabel* modelHint = CompanionWidgets::label(manage, QStringLiteral("companion-model-hint"), Font::callout);
    modelHint->setText(environment.text(QStringLiteral("mac.companion.modelHint")));
    rowsOf(manage)->addWidget(modelHint);
    rowsOf(manage)->addWidget(new CompanionModelManagement(controller_, environment, manage));

    connect(controller_.get(), &CompanionMacController::changingSettingsChanged, this,
            &CompanionModelsSettingsPage::scheduleRedraw);
    // These session signals cover what the automatic switch depends on, such as the waiting change
    // and the last sync. Without them the switch could stay disabled after the first sync until
    // something else caused a redraw.
    for (const auto signal : {&CompanionSession::pendingChanged, &CompanionSession::lastSyncChanged,
                              &CompanionSession::cacheChanged, &CompanionSession::automaticOverrideChanged})
        connect(&session, signal, this, &CompanionModelsSettingsPage::scheduleRedraw);
    for (const auto signal : {&CompanionMacWorker::powerOnlyChanged, &CompanionMacWorker::summaryLanguageChanged})
        connect(&worker_, signal, this, &CompanionModelsSettingsPage::scheduleRedraw);
    // Gives the controls their first values; the texts and widgets that redraw() reads have to be
    // set before this call.
    redraw();
}

CompanionModelsSettingsPage::~CompanionModelsSettingsPage() = default;

// Reads the setting at each call and keeps no copy, so the path label and the dialog's starting
// folder follow the latest stored value.
QString CompanionModelsSettingsPage::systemModelFolder() const
{
    const CompanionSessionEnvironment& environment = controller_->session().environment();
    return SystemModelFolderSetting::folder(environment.defaults.get(), environment.paths);
}

// Shared end of both folder buttons. Storing comes first because redraw() reads the setting back
// and would otherwise show the former folder.
void CompanionModelsSettingsPage::setSystemModelFolder(const QString& folder)
{
    const CompanionSessionEnvironment& environment = controller_->session().environment();
    // In a preview, or without a defaults store, nothing is written. The availability check and
    // the redraw still run, and the label goes on showing what the setting yields.
    if (environment.defaults && !controller_->session().isPreview())
        SystemModelFolderSetting::store(*environment.defaults, folder);
    worker_.refreshSystemModelAvailability();
    redraw();
}

void CompanionModelsSettingsPage::chooseSystemModelFolder()
{
    // Lives on the heap because open() returns at once, while the dialog is still on screen;
    // WA_DeleteOnClose frees it when it closes.
    auto* dialog = new QFileDialog(window(), chooseTitle_, systemModelFolder());
    dialog->setObjectName(QStringLiteral("companion-system-model-folder-dialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Cancelling does not emit fileSelected, so the stored folder stays as it was. cleanPath()
    // gives the path one plain form before it is stored: "/models/a/../b/" becomes "/models/b".
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& folder) { setSystemModelFolder(QDir::cleanPath(folder)); });
    dialog->open();
}

void CompanionModelsSettingsPage::scheduleRedraw()
{
    redraw_->schedule();
}

// Copies the current state into the controls and writes nothing back, so it can run at any time
// after construction and as often as needed.
void CompanionModelsSettingsPage::redraw()
{
    const CompanionMacController& controller = *controller_;
    if (automatic_) {
        const bool pending = controller.hasPendingAutomaticChange();
        {
            const QSignalBlocker quiet(automatic_);
            automatic_->setChecked(controller.automaticEnabled());
        }
        // The switch can be used only when no settings change is running, no earlier change is
        // waiting and at least one sync has happened. During a waiting change, for instance, it is
        // disabled and the saved-locally label is visible; when the wait ends, the label hides and
        // the other two conditions decide.
        automatic_->setEnabled(!controller.changingSettings() && !pending
                               && controller.session().lastSync().has_value());
        savedLocally_->setVisible(pending);
    }
    // This blocker, like the one for the language list, lasts to the end of the function, so
    // setting the values here sends no signals from either control.
    const QSignalBlocker quietPower(powerOnly_);
    powerOnly_->setChecked(worker_.powerOnly());
    // Read once, so the label and the button agree: with no folder the label shows the substitute
    // text and the button that clears the folder is disabled.
    const QString folder = systemModelFolder();
    folderPath_->setText(folder.isEmpty() ? noFolderText_ : folder);
    noFolder_->setEnabled(!folder.isEmpty());
    const QSignalBlocker quietLanguage(language_);
    // The lookup works because the items were filled with the same toRaw() names. A name without
    // an item would give -1, which leaves the list with no choice shown.
    language_->setCurrentIndex(language_->findData(toRaw(worker_.summaryLanguage())));
}

}  // namespace pellora
