/*
 * Declares the settings page whose check box mirrors the consent in the telemetry session's store.
 */
#pragma once

#include "PelloraMac/UI/CompanionSettingsPage.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <memory>

class QCheckBox;

namespace pellora {

class TelemetrySession;

// The consent to usage events and crash reports.
class CompanionPrivacySettingsPage final : public CompanionSettingsPage {
    Q_OBJECT

public:
    CompanionPrivacySettingsPage(std::shared_ptr<TelemetrySession> telemetry,
                                 const CompanionViewEnvironment& environment, QWidget* parent = nullptr);
    ~CompanionPrivacySettingsPage() override;

private:
    // Reads the store anew each time; the page keeps no copy of the value.
    void redraw();

    // Shared, so the session lives as long as the page that uses it.
    std::shared_ptr<TelemetrySession> telemetry_;
    QCheckBox* consent_;
};

}  // namespace pellora
