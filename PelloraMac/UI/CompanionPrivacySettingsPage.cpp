/*
 * Shows one check box for the telemetry consent and writes clicks back to the telemetry session.
 * The consent store holds the only value: a click goes to setTelemetryEnabled, and redraw() then
 * reads the box's state back from the store. Changes made elsewhere arrive through the store's
 * signal and take the same path.
 */
#include "PelloraMac/UI/CompanionPrivacySettingsPage.h"

#include "PelloraMac/Shell/TelemetrySession.h"
#include "PelloraMac/UI/CompanionWidgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace pellora {

using CompanionWidgets::Font;
using CompanionWidgets::Tone;

// The telemetry session must not be null. The environment is used only while the texts are set, so
// the page keeps no reference to it.
CompanionPrivacySettingsPage::CompanionPrivacySettingsPage(std::shared_ptr<TelemetrySession> telemetry,
                                                           const CompanionViewEnvironment& environment, QWidget* parent)
    : CompanionSettingsPage(QStringLiteral("mac-settings-privacy"), parent), telemetry_(std::move(telemetry))
{
    QGroupBox* section = addSection(QStringLiteral("mac-settings-telemetry"),
                                    environment.text(QStringLiteral("settings.section.telemetry")));
    consent_ = CompanionWidgets::checkBox(section, QStringLiteral("settings-telemetry-toggle"),
                                          environment.text(QStringLiteral("settings.telemetry.toggle")));
    QLabel* footer
        = CompanionWidgets::label(section, QStringLiteral("settings-telemetry-footer"), Font::caption, Tone::secondary);
    footer->setText(environment.text(QStringLiteral("settings.telemetry.footer")));
    rowsOf(section)->addWidget(consent_);
    rowsOf(section)->addWidget(footer);
    // The clicked signal comes from use of the box, not from setChecked, so redraw() cannot start
    // another write. Redrawing here also puts the box back if the store did not take the new value
    // and so sent no change.
    connect(consent_, &QCheckBox::clicked, this, [this](bool checked) {
        telemetry_->setTelemetryEnabled(checked);
        redraw();
    });
    connect(&telemetry_->consentStore(), &TelemetryConsentStore::isEnabledChanged, this,
            &CompanionPrivacySettingsPage::redraw);
    redraw();
}

CompanionPrivacySettingsPage::~CompanionPrivacySettingsPage() = default;

void CompanionPrivacySettingsPage::redraw()
{
    const QSignalBlocker quiet(consent_);
    consent_->setChecked(telemetry_->consentStore().isEnabled());
}

}  // namespace pellora
