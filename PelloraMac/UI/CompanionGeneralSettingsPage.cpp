/*
 * Builds a settings page from sections that hold separate controls and one button of its own. The
 * page itself tracks only whether a library export is running, which it reads from the controller
 * and shows by enabling or disabling that button. A click starts the export on the controller, and
 * the controller's change signal leads back to redraw().
 */
#include "PelloraMac/UI/CompanionGeneralSettingsPage.h"

#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionLoginToggle.h"
#include "PelloraMac/UI/CompanionUpdateSettings.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "platform/foundation/StartDetached.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

CompanionGeneralSettingsPage::CompanionGeneralSettingsPage(std::shared_ptr<CompanionMacController> controller,
                                                           CompanionUpdater* updater,
                                                           const CompanionViewEnvironment& environment, QWidget* parent)
    : CompanionSettingsPage(QStringLiteral("mac-settings-general"), parent), controller_(std::move(controller))
{
    // The controller parameter was moved into controller_ above, so everything from here on has to
    // use the member.
    QGroupBox* login = addSection(QStringLiteral("mac-settings-general-login"),
                                  environment.text(QStringLiteral("settings.mac.general")));
    rowsOf(login)->addWidget(new CompanionLoginToggle(controller_, environment, login));

    QGroupBox* legacy = addSection(QStringLiteral("mac-settings-legacy"),
                                   environment.text(QStringLiteral("mac.companion.legacy.title")));
    QLabel* hint
        = CompanionWidgets::label(legacy, QStringLiteral("mac-legacy-library-hint"), Font::callout, Tone::secondary);
    hint->setText(environment.text(QStringLiteral("mac.companion.legacy.hint")));
    export_ = CompanionWidgets::button(legacy, QStringLiteral("mac-legacy-library-export"),
                                       environment.text(QStringLiteral("mac.companion.legacy.export")));
    rowsOf(legacy)->addWidget(hint);
    rowsOf(legacy)->addWidget(export_, 0, Qt::AlignLeft);
    connect(export_, &QPushButton::clicked, this, &CompanionGeneralSettingsPage::exportLibrary);

    // updater may be null; the section is then left out entirely rather than shown disabled.
    if (updater) {
        QGroupBox* updates = addSection(QStringLiteral("mac-settings-updates"),
                                        environment.text(QStringLiteral("mac.companion.updates")));
        rowsOf(updates)->addWidget(new CompanionUpdateSettings(updater, environment, updates));
    }

    connect(controller_.get(), &CompanionMacController::exportingLegacyLibraryChanged, this,
            &CompanionGeneralSettingsPage::redraw);
    // The signal reports only later changes; this first call covers a page opened while an export
    // is already running.
    redraw();
}

CompanionGeneralSettingsPage::~CompanionGeneralSettingsPage() = default;

void CompanionGeneralSettingsPage::redraw()
{
    export_->setEnabled(!controller_->exportingLegacyLibrary());
}

void CompanionGeneralSettingsPage::exportLibrary()
{
    // Bound to the controller: closing the window leaves the save panel and the export running.
    startDetached(controller_.get(), "library export",
                  [weak = std::weak_ptr<CompanionMacController>(controller_)]() -> QCoro::Task<void> {
                      // The weak pointer does not keep the controller alive by itself, and if the
                      // controller is gone nothing is exported. Once locked, the shared pointer
                      // lives in the coroutine and holds the controller until the awaited export
                      // is done.
                      if (const std::shared_ptr<CompanionMacController> controller = weak.lock()) {
                          QCoro::Task<void> exporting = controller->exportLegacyLibrary();
                          co_await std::move(exporting);
                      }
                  });
}

}  // namespace pellora
