#pragma once

#include "PelloraMac/Shell/AlertPresenter.h"

#include <QString>

namespace pellora {

// For a process without a screen: one warning line per alert in the given logging area ("Shutdown"
// for a blocked quit), in the app's language.
class LogAlertPresenter final : public AlertPresenter {
public:
    explicit LogAlertPresenter(QString area) : area_(std::move(area)) {}

    void present(const QString& titleKey, const QString& hintKey) override;

private:
    QString area_;
};

}  // namespace pellora
