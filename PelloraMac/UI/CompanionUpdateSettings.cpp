/*
 * Shows a check box and a button that act on the updater's controller, and fills both from the
 * updater again in redraw(). That runs at construction, at each show, after a click on the box and
 * when the updater reports that checking has become possible or not. No copy of the setting is
 * held between these calls.
 */
#include "PelloraMac/UI/CompanionUpdateSettings.h"

#include "PelloraMac/Shell/CompanionUpdater.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pellora {

CompanionUpdateSettings::CompanionUpdateSettings(CompanionUpdater* updater, const CompanionViewEnvironment& environment,
                                                 QWidget* parent)
    : QWidget(parent), updater_(updater)
{
    setObjectName(QStringLiteral("companion-update-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both controls stay null on this path, yet showEvent() still calls redraw(), which therefore
    // tests for them.
    if (!updater_)
        return;
    automatic_ = CompanionWidgets::checkBox(this, QStringLiteral("mac-companion-automatic-updates"),
                                            environment.text(QStringLiteral("mac.companion.automaticUpdates")));
    check_ = CompanionWidgets::button(this, QStringLiteral("mac-companion-check-updates"),
                                      environment.text(QStringLiteral("mac.companion.checkUpdates")));
    layout->addWidget(automatic_);
    layout->addWidget(check_, 0, Qt::AlignLeft);
    // clicked comes from the user's action and not from setChecked(), so redraw() can't write the
    // setting back. Reading it again afterwards shows the value the controller really holds.
    connect(automatic_, &QCheckBox::clicked, this, [this](bool checked) {
        if (updater_)
            updater_->controller().setAutomaticallyChecksForUpdates(checked);
        redraw();
    });
    connect(check_, &QPushButton::clicked, this, [this] {
        if (updater_)
            updater_->controller().checkForUpdates();
    });
    connect(updater_, &CompanionUpdater::canCheckForUpdatesChanged, this, &CompanionUpdateSettings::redraw);
    redraw();
}

CompanionUpdateSettings::~CompanionUpdateSettings() = default;

void CompanionUpdateSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    redraw();
}

void CompanionUpdateSettings::redraw()
{
    // updater_ turns null when the updater is destroyed; the controls then keep what they last
    // showed.
    if (!updater_ || !automatic_)
        return;
    {
        const QSignalBlocker quiet(automatic_);
        automatic_->setChecked(updater_->controller().automaticallyChecksForUpdates());
    }
    check_->setEnabled(updater_->canCheckForUpdates());
}

}  // namespace pellora
